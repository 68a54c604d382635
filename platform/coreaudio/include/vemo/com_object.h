// The reference counting and QueryInterface the simulated COM objects of the layers share
// (Core Audio's and DirectSound's).
#pragma once

#include <unknwn.h>

#include <atomic>

namespace vemo::audio {

// AddRef and Release; the object deletes itself with its last reference.
template <typename Interface>
class RefCounted : public Interface {
public:
    virtual ~RefCounted() = default;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// With a QueryInterface that gives the object itself for IUnknown and the ids it answers.
template <typename Interface>
class ComObject : public RefCounted<Interface> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == __uuidof(IUnknown) || Answers(riid)) {
            *ppv = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

protected:
    // The interface ids QueryInterface gives this object for, besides IUnknown.
    virtual bool Answers(REFIID riid) const { return riid == __uuidof(Interface); }
};

}  // namespace vemo::audio

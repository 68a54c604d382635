// The reference counting and QueryInterface every simulated COM object of the layer shares.
#pragma once

#include <unknwn.h>

#include <atomic>

namespace vemo::audio {

template <typename Interface>
class ComObject : public Interface {
public:
    virtual ~ComObject() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == __uuidof(IUnknown) || Answers(riid)) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // The interface ids QueryInterface gives this object for, besides IUnknown.
    virtual bool Answers(REFIID riid) const { return riid == __uuidof(Interface); }

private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace vemo::audio

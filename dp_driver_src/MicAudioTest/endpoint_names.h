// A walk over the audio endpoints of a data flow, with each one's id and friendly name.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

#include <functional>

// Called for each endpoint in enumeration order; returns false to end the walk.
using EndpointVisitor = std::function<bool(IMMDevice* endpoint, LPCWSTR id, LPCWSTR friendly_name)>;

// Visits the endpoints of flow in the given states (COM must be initialised on the thread).
// An endpoint whose id, property store or friendly name cannot be read is skipped, or with
// stop_at_unreadable ends the walk. False when the device enumerator or the list could not
// be had, or the walk stopped at an unreadable endpoint.
bool VisitNamedEndpoints(EDataFlow flow, DWORD states, bool stop_at_unreadable, const EndpointVisitor& visit);

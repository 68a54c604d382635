// The controller's private operations, for the bridge's tests: one definition for every test
// program that links several of their files.
#pragma once

#include <vector>

#include "task_control.h"

// Each static member forwards one call unchanged to the TaskControl it is given and returns that
// call's result, so a test reaches those operations only through this struct.
struct TaskControlProbe {
    static void SetDevice(TaskControl& t, LPCWSTR id, bool communications_only) { t.SetDevice(id, communications_only); }
    static void Microphone(TaskControl& t) { t.SetDefaultMicphoneDevice(); }
    static void Speaker(TaskControl& t) { t.SetDefaultSperkerDevice(); }
    static void Communications(TaskControl& t) { t.SetDefaultSperkerCommunicationsDevice(); }
    static int InitSocket(TaskControl& t, int port) { return t.InitSocket(port); }
    static int StartRecvThread(TaskControl& t) { return t.StartRecvThread(); }
    static int CloseRtpReceiver(TaskControl& t) { return t.CloseRtpReceiver(); }
    // The datagram is taken by value, so the controller parses a buffer owned by this call. Its
    // size is narrowed to int for the controller.
    static bool ParseRtp(TaskControl& t, std::vector<unsigned char> datagram, unsigned char* slot, int* length) {
        return t.ParseRtp(datagram.data(), static_cast<int>(datagram.size()), slot, length);
    }
    static void Adts(TaskControl& t, unsigned length) { t.BuildAdtsHeader(length); }
    static void Copy13(TaskControl& t, unsigned char* source, int length) { t.CopyPayloadAt13(source, length); }
    static void Copy14(TaskControl& t, unsigned char* source, int length) { t.CopyPayloadAt14(source, length); }
};

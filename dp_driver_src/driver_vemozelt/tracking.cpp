/*
 * Turns the headset's tracking reports into SteamVR poses and input. The top three bits of byte 2
 * choose the HMD or a controller. DecodeTrackingReport fills the pose from little-endian floats
 * and scaled big-endian 16-bit vectors, and a dispatcher hands it to the device object and the
 * server host. The HMD path also follows the IPD byte: on a change it moves the eye offsets,
 * writes the user IPD property and sends change events. The controller path corrects the rotation,
 * copies the button, stick, trigger and grip bytes, and then updates input. When pose logging is
 * on, the file-level timestamps give the interval since each device's previous report.
 */
#include "tracking.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "controller_driver.h"
#include "driver_context.h"
#include "hmd_device_driver.h"

namespace headset_report {

// Example: bytes 00 00 80 3F, least significant first, form the bits 0x3F800000, which is 1.0f.
float Float(const uint8_t* r, int at) {
    const uint32_t bits = static_cast<uint32_t>(r[at]) | static_cast<uint32_t>(r[at + 1]) << 8 |
                          static_cast<uint32_t>(r[at + 2]) << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Big-endian: bytes 12 34 give 0x1234. Int16 reinterprets that value, so FF FE gives -2.
uint16_t Uint16(const uint8_t* r, int at) { return static_cast<uint16_t>(r[at] << 8 | r[at + 1]); }

int16_t Int16(const uint8_t* r, int at) { return static_cast<int16_t>(Uint16(r, at)); }

uint64_t Uint64(const uint8_t* r, int at) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | r[at + i];
    return value;
}

}  // namespace headset_report

namespace {

using namespace headset_report;

// Pose-log memory: previous time stamps per device, previous PC time per controller.
uint64_t g_last_hmd_timestamp = 0;
uint64_t g_last_controller_timestamp[2] = {0, 0};
uint64_t g_last_controller_pc_time[2] = {0, 0};

uint64_t PcTimeNanoseconds() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    const uint64_t c = static_cast<uint64_t>(counter.QuadPart);
    const uint64_t f = static_cast<uint64_t>(frequency.QuadPart);
    // Splits the count into whole seconds and the remainder, so c * 1e9 is never formed. Example:
    // f = 10,000,000 and c = 25,000,000 give 2e9 + 5e8 = 2.5e9 ns.
    return c / f * 1000000000ull + c % f * 1000000000ull / f;
}

bool AllFinite(const vr::DriverPose_t& p) {
    const double values[] = {p.qRotation.w,     p.qRotation.x,     p.qRotation.y,     p.qRotation.z,
                             p.vecPosition[0],  p.vecPosition[1],  p.vecPosition[2]};
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

void Vector(double* out, const uint8_t* r, int at, float scale) {
    // Each of the three components is a signed 16-bit value divided by scale. A raw 1500 with
    // scale 1000 gives 1.5.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(Int16(r, at + 2 * i)) / scale;
}

}  // namespace

// Example: code 0 gives 0.0578 m, and code 60 gives 0.0638 m.
float IpdFromCode(uint8_t code) { return (static_cast<float>(code) + 578.0f) / 10000.0f; }

vr::DriverPose_t ResetPose() {
    vr::DriverPose_t pose = {};
    pose.qWorldFromDriverRotation = {1, 0, 0, 0};
    pose.qDriverFromHeadRotation = {1, 0, 0, 0};
    pose.qRotation = {1, 0, 0, 0};
    pose.willDriftInYaw = false;
    pose.shouldApplyHeadModel = false;
    return pose;
}

void DecodeTrackingReport(const uint8_t* r, vr::DriverPose_t& pose) {
    // Example: r[2] = 0x22 gives kind 1 (left controller) with status 2 (connected).
    const int kind = r[2] >> 5;
    const int status = r[2] & 0x1F;
    pose.qRotation.x = Float(r, 3);
    pose.qRotation.y = Float(r, 7);
    pose.qRotation.z = Float(r, 11);
    pose.qRotation.w = Float(r, 15);
    for (int i = 0; i < 3; ++i) pose.vecPosition[i] = Float(r, 19 + 4 * i);
    Vector(pose.vecVelocity, r, 31, 1000.0f);
    Vector(pose.vecAcceleration, r, 37, 100.0f);
    Vector(pose.vecAngularVelocity, r, 43, 100.0f);
    pose.result = vr::TrackingResult_Running_OK;
    pose.poseIsValid = true;
    pose.poseTimeOffset = 0;
    // A garbled report must not move the device: SteamVR gets the pose marked not valid.
    if (!AllFinite(pose)) {
        pose.poseIsValid = false;
        pose.result = vr::TrackingResult_Running_OutOfRange;
    }
    pose.deviceIsConnected = status == 2;
    // The HMD counts as connected whatever its status bits say.
    if (kind == 0) pose.deviceIsConnected = true;

    if (!g_pose_log.load()) return;
    const uint64_t timestamp = Uint64(r, 55);
    const vr::HmdQuaternion_t& q = pose.qRotation;
    if (kind == 0) {
        // The interval is an unsigned difference. The first report after start logs the timestamp
        // itself, because the previous value starts at 0.
        DriverLog("Hmdhid r=%f,%f,%f,%f,p=%f,%f,%f,V=%f,%f,%f,a=%f,%f,%f,ang=%f,%f,%f,tsp=%llu,timehidsub=%llu\n",
                  q.x, q.y, q.z, q.w, pose.vecPosition[0], pose.vecPosition[1], pose.vecPosition[2],
                  pose.vecVelocity[0], pose.vecVelocity[1], pose.vecVelocity[2], pose.vecAcceleration[0],
                  pose.vecAcceleration[1], pose.vecAcceleration[2], pose.vecAngularVelocity[0],
                  pose.vecAngularVelocity[1], pose.vecAngularVelocity[2],
                  static_cast<unsigned long long>(timestamp),
                  static_cast<unsigned long long>(timestamp - g_last_hmd_timestamp));
        g_last_hmd_timestamp = timestamp;
        return;
    }
    const int side = kind == 1 ? 0 : 1;
    const uint64_t pc_time = PcTimeNanoseconds();
    // Only the low 32 bits are subtracted, then read as signed. A small interval stays correct
    // across a wrap of those bits; the logged value is that difference divided by a million.
    const int32_t sdk = static_cast<int32_t>(static_cast<uint32_t>(pc_time) -
                                             static_cast<uint32_t>(g_last_controller_pc_time[side]));
    const int32_t locate = static_cast<int32_t>(static_cast<uint32_t>(timestamp) -
                                                static_cast<uint32_t>(g_last_controller_timestamp[side]));
    g_last_controller_pc_time[side] = pc_time;
    g_last_controller_timestamp[side] = timestamp;
    DriverLog("controller %d r=%f,%f,%f,%f,p=%f,%f,%f,V=%f,%f,%f,a=%f,%f,%f,ang=%f,%f,%f,sdk=%f,locate=%f\n",
              kind, q.x, q.y, q.z, q.w, pose.vecPosition[0], pose.vecPosition[1], pose.vecPosition[2],
              pose.vecVelocity[0], pose.vecVelocity[1], pose.vecVelocity[2], pose.vecAcceleration[0],
              pose.vecAcceleration[1], pose.vecAcceleration[2], pose.vecAngularVelocity[0],
              pose.vecAngularVelocity[1], pose.vecAngularVelocity[2],
              static_cast<double>(static_cast<float>(sdk) / 1000000.0f),
              static_cast<double>(static_cast<float>(locate) / 1000000.0f));
}

vr::HmdQuaternion_t CorrectControllerRotation(const vr::HmdQuaternion_t& q) {
    const double a = 0.9848078, s = 0.1736482;
    // The product of q with (a, -s, 0, 0) on the right, which is a turn about the controller's own
    // x axis, followed by negating x and y.
    const double w = q.w * a + q.x * s;
    const double x = q.x * a - q.w * s;
    const double y = q.y * a - q.z * s;
    const double z = q.z * a + q.y * s;
    return vr::HmdQuaternion_t{w, -x, -y, z};
}

namespace {

void DispatchHmd(const uint8_t* r) {
    vr::DriverPose_t pose = ResetPose();
    DecodeTrackingReport(r, pose);
    // The device object gets the pose before the host is told about it.
    g_hmd.SetPose(pose);
    const uint32_t id = g_hmd.object_id_.load();
    vr::IVRServerDriverHost* host = driver_context::ServerDriverHost();
    if (host) host->TrackedDevicePoseUpdated(id, pose, sizeof(vr::DriverPose_t));
    DriverLog("StreamerMessager\thmd  position x,%f,y,%f,z,%f  rotation w,%fx,%f,y,%f,z,%f \n",
              pose.vecPosition[0], pose.vecPosition[1], pose.vecPosition[2], pose.qRotation.w,
              pose.qRotation.x, pose.qRotation.y, pose.qRotation.z);

    const float ipd = IpdFromCode(r[63]);
    const float old_ipd = g_hmd.ipd_.load();
    // A change of 0.000001 m or less is ignored, so only a new IPD code does the work below. The
    // log line prints the previous value.
    if (std::fabs(ipd - old_ipd) <= 0.000001f) return;
    DriverLog("driver ipd change: IPD: %f\n", static_cast<double>(old_ipd));
    vr::IVRProperties* properties = driver_context::Properties();
    const vr::PropertyContainerHandle_t container =
        properties ? properties->TrackedDeviceToPropertyContainer(id) : vr::k_ulInvalidPropertyContainer;
    g_hmd.ipd_.store(ipd);
    // Each eye sits half the IPD from the head centre. For 0.0638 m that is -0.0319 and +0.0319 on
    // x.
    g_hmd.eye_to_head_left_.m[0][3] = -ipd / 2;
    g_hmd.eye_to_head_right_.m[0][3] = ipd / 2;
    if (properties) {
        float value = ipd;
        vr::PropertyWrite_t write = {};
        write.prop = vr::Prop_UserIpdMeters_Float;
        write.writeType = vr::PropertyWrite_Set;
        write.pvBuffer = &value;
        write.unBufferSize = sizeof(value);
        write.unTag = vr::k_unFloatPropertyTag;
        properties->WritePropertyBatch(container, &write, 1);
    }
    float left, right, top, bottom;
    g_hmd.GetProjectionRaw(vr::Eye_Left, &left, &right, &top, &bottom);
    g_hmd.GetProjectionRaw(vr::Eye_Right, &left, &right, &top, &bottom);
    if (host) {
        vr::VREvent_Data_t data;
        std::memset(&data, 0, sizeof(data));
        // The lens distortion event is sent with zeroed data, and then the IPD event carries the
        // new value in metres.
        host->VendorSpecificEvent(id, vr::VREvent_LensDistortionChanged, data, 0);
        data.ipd.ipdMeters = ipd;
        host->VendorSpecificEvent(id, vr::VREvent_IpdChanged, data, 0);
    }
}

void DispatchController(ControllerDriver& controller, const uint8_t* r) {
    vr::DriverPose_t pose = ResetPose();
    DecodeTrackingReport(r, pose);
    // The finite check inside DecodeTrackingReport has already run on the uncorrected rotation.
    pose.qRotation = CorrectControllerRotation(pose.qRotation);
    controller.SetPose(pose);
    if (vr::IVRServerDriverHost* host = driver_context::ServerDriverHost()) {
        host->TrackedDevicePoseUpdated(controller.object_id_.load(), pose, sizeof(vr::DriverPose_t));
    }
    // The button bits are big-endian across bytes 49 and 50.
    controller.buttons_ = static_cast<uint16_t>(r[49] * 256 + r[50]);
    controller.stick_y_ = r[51];
    controller.stick_x_ = r[52];
    controller.trigger_ = r[53];
    controller.grip_ = r[54];
    if (controller.buttons_ || controller.trigger_ || controller.grip_) {
        DriverLog("controller  %d   buttonState=%02X  tirgg %d grip %d\n", controller.side_, controller.buttons_,
                  controller.trigger_, controller.grip_);
    }
    // Runs after every input field is copied from this report.
    controller.UpdateControllerInputs();
}

}  // namespace

void DispatchTrackingReport(const uint8_t* r) {
    switch (r[2] >> 5) {
        case 0: DispatchHmd(r); break;
        case 1: DispatchController(g_left_controller, r); break;
        case 2: DispatchController(g_right_controller, r); break;
        // Kinds 3 to 7 are ignored.
        default: break;
    }
}

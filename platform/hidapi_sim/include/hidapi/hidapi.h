// hidapi's C interface, for the simulated-headset backend of platform/hidapi_sim.
//
// The functions and types are those of the hidapi library (0.13), so code built against this
// header links against either backend: the system's hidraw library in production, or
// hidapi_sim, which reaches the simulated headset of VEMO_PLATFORM_ROOT instead of a USB
// device. Only what the suite calls is declared.
#pragma once

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HID_API_EXPORT
#define HID_API_CALL
#define HID_API_EXPORT_CALL HID_API_EXPORT HID_API_CALL

struct hid_device_;
typedef struct hid_device_ hid_device;

typedef enum {
    HID_API_BUS_UNKNOWN = 0x00,
    HID_API_BUS_USB = 0x01,
    HID_API_BUS_BLUETOOTH = 0x02,
    HID_API_BUS_I2C = 0x03,
    HID_API_BUS_SPI = 0x04,
} hid_bus_type;

struct hid_device_info {
    char* path;
    unsigned short vendor_id;
    unsigned short product_id;
    wchar_t* serial_number;
    unsigned short release_number;
    wchar_t* manufacturer_string;
    wchar_t* product_string;
    unsigned short usage_page;
    unsigned short usage;
    int interface_number;
    struct hid_device_info* next;
    hid_bus_type bus_type;
};

// 0 on success.
int HID_API_EXPORT HID_API_CALL hid_init(void);
int HID_API_EXPORT HID_API_CALL hid_exit(void);

// Every present device with these ids (0 matches any); null when there is none.
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id);
void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs);

// The first device with these ids; null when none is present.
HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number);
void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev);

// Bytes written, or -1.
int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length);
// Bytes read (a longer report is cut to length), 0 after the time-out (-1: wait for a
// report), -1 on error, for example a device that has gone.
int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                                 int milliseconds);
int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length);

// The last error of the device (of the library when dev is null), or null when none.
HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev);

#ifdef __cplusplus
}
#endif

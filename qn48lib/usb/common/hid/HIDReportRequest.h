#pragma once
// GET_REPORT and SET_REPORT: the class request codes and the report type in wValue.
#include "usb/common/core/USBGenericRequest.h"

inline constexpr uint8_t HIDGenericRequest_GETREPORT = 0x01;
inline constexpr uint8_t HIDGenericRequest_GETIDLE = 0x02;
inline constexpr uint8_t HIDGenericRequest_GETPROTOCOL = 0x03;
inline constexpr uint8_t HIDGenericRequest_SETREPORT = 0x09;
inline constexpr uint8_t HIDGenericRequest_SETIDLE = 0x0A;
inline constexpr uint8_t HIDGenericRequest_SETPROTOCOL = 0x0B;

// Report types (high byte of wValue).
inline constexpr uint8_t HIDReportRequest_INPUT = 1;
inline constexpr uint8_t HIDReportRequest_OUTPUT = 2;
inline constexpr uint8_t HIDReportRequest_FEATURE = 3;

extern "C" {
uint8_t HIDReportRequest_GetReportType(const USBGenericRequest *request);
}

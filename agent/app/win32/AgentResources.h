#pragma once

// Resource and control ids of the agent's windows, shared by Kestrel.rc and the code. Kept free
// of C++ so that the resource compiler reads it too.

#ifndef IDC_STATIC
#define IDC_STATIC (-1)  // labels and frames that the code never names
#endif

#define IDD_ABOUT 100
#define IDS_ABOUTBOX 101
#define IDD_AGENT 102
#define IDR_MAINFRAME 128
#define IDD_TIP 129

// Main window (102).
#define IDC_DEVICE_ID 1003
#define IDC_DEVICE_IP 1004
#define IDC_DEVICE_PORT 1005
#define IDC_SERVER_ADDR 1006
#define IDC_DEVICE_USER 1007
#define IDC_DEVICE_PWD 1008
#define IDC_CHANNEL_NO 1009
#define IDC_SAVE 1010
#define IDC_DEVICE_TYPE 1011
#define IDC_LIVE_VIEW 1012
#define IDC_CHECK_VERSION 1013
#define IDC_ABOUT 3

// Reminder (129).
#define IDC_COUNTDOWN 1017
#define IDC_MESSAGE 1018

// About box (100).
#define IDC_VERSION_TEXT 1019
#define IDC_DATE_TEXT 1020

#pragma once

// Resource and control ids of the updater's windows, shared by update.rc and the code. Kept free
// of C++ so that the resource compiler reads it too.

#ifndef IDC_STATIC
#define IDC_STATIC (-1)  // labels and pictures that the code never names
#endif

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_UPDATE 102
#define IDR_MAINFRAME 128

// Update window (102).
#define IDC_PROGRESS 1000

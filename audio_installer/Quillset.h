// The application object.
#pragma once

#include "resource.h"

// The application object; InitInstance runs the main dialog modally, then ends the program.
class CQuillsetApp : public CWinApp {
public:
    CQuillsetApp();

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CQuillsetApp theApp;

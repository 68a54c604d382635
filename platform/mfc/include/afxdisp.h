// ActiveX control containment. Our framework hosts no ActiveX controls; enabling the
// container is accepted and changes nothing.
#pragma once

#include <afxwin.h>

void AfxEnableControlContainer();

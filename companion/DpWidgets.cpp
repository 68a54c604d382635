/*
 * Defines the constructors of the window's widget classes: each one passes its parent on to its Qt
 * base class, and CheckableButton also makes itself checkable, so its three subclasses inherit
 * that behaviour.
 */
#include "DpWidgets.h"

TitleLabelSmall::TitleLabelSmall(QWidget* parent) : QLabel(parent) {}
TitleLabelBig::TitleLabelBig(QWidget* parent) : QLabel(parent) {}
HintLabel::HintLabel(QWidget* parent) : QLabel(parent) {}
OpenButton::OpenButton(QWidget* parent) : QPushButton(parent) {}
LinkButton::LinkButton(QWidget* parent) : QPushButton(parent) {}
CheckableButton::CheckableButton(QWidget* parent) : QPushButton(parent) { setCheckable(true); }
LeftCheckableButton::LeftCheckableButton(QWidget* parent) : CheckableButton(parent) {}
MidCheckableButton::MidCheckableButton(QWidget* parent) : CheckableButton(parent) {}
RightCheckableButton::RightCheckableButton(QWidget* parent) : CheckableButton(parent) {}
SwitchCheckBox::SwitchCheckBox(QWidget* parent) : QCheckBox(parent) {}

// The window's small widget classes. They add nothing but their class name, which the style
// sheet's type selectors address (a selector also matches the subclasses of its class).
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

class TitleLabelSmall : public QLabel {
    Q_OBJECT
public:
    explicit TitleLabelSmall(QWidget* parent = nullptr);
};

class TitleLabelBig : public QLabel {
    Q_OBJECT
public:
    explicit TitleLabelBig(QWidget* parent = nullptr);
};

class HintLabel : public QLabel {
    Q_OBJECT
public:
    explicit HintLabel(QWidget* parent = nullptr);
};

class OpenButton : public QPushButton {
    Q_OBJECT
public:
    explicit OpenButton(QWidget* parent = nullptr);
};

class LinkButton : public QPushButton {
    Q_OBJECT
public:
    explicit LinkButton(QWidget* parent = nullptr);
};

// A segment of a segmented choice: stays down while it is the chosen one.
class CheckableButton : public QPushButton {
    Q_OBJECT
public:
    explicit CheckableButton(QWidget* parent = nullptr);
};

class LeftCheckableButton : public CheckableButton {
    Q_OBJECT
public:
    explicit LeftCheckableButton(QWidget* parent = nullptr);
};

class MidCheckableButton : public CheckableButton {
    Q_OBJECT
public:
    explicit MidCheckableButton(QWidget* parent = nullptr);
};

class RightCheckableButton : public CheckableButton {
    Q_OBJECT
public:
    explicit RightCheckableButton(QWidget* parent = nullptr);
};

// An on/off switch drawn with the switch images of the style sheet.
class SwitchCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit SwitchCheckBox(QWidget* parent = nullptr);
};

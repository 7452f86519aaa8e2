#pragma once

#include "framework/Dialog.h"

// The product's dialog: its logo in the title bar, minimise and close on the frame.
class BaseDialog : public gui::Dialog
{
    Q_OBJECT

public:
    explicit BaseDialog(bool frameless = true, int shadow = 0, QWidget* parent = nullptr);
};

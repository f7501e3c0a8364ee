#pragma once

#include "tvsw/tessal/notifier.h"

// Takes every notification of the device stack and keeps none: for the buffers, codecs and command
// layers that a test or a tool drives where what they report is not the point.
class QuietNotifier : public tvsw::tessal::Notifier
{
public:
    void notify(unsigned, unsigned) override {}
    void notify(unsigned, unsigned, unsigned) override {}
};

#pragma once

#include "tvsw/tessal/dle16_escaped_codec.h"
#include "tvsw/tessal/seven_e_demarcated_codec.h"

#include <QString>

// The framing a connection mechanism was given, as the location tables of the tests name it.
template <typename Codec>
QString codec_kind(Codec const *codec)
{
    if (!codec)
        return QStringLiteral("none");
    if (dynamic_cast<tvsw::tessal::Dle16EscapedCodec const *>(codec))
        return QStringLiteral("dle");
    if (dynamic_cast<tvsw::tessal::SevenEDemarcatedCodec const *>(codec))
        return QStringLiteral("7e");
    return QStringLiteral("other");
}

#pragma once

#include <QDir>
#include <QUrl>

namespace fwup {

// Handed to every detector-support function at start-up.
struct ApplicationConfiguration
{
    QDir dataDirectory;
    QUrl updateServerUrl;
    // True gives the family's parsers and extractors the first of its two key sets, false the second.
    bool usePrimaryKeySet = true;
};

} // namespace fwup

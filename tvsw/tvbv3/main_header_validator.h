#pragma once

namespace tvsw {
namespace tvbv3 {

class MainHeader;
class TvbFile;

// Per-field checks of a main header against the file that holds it. Keeps references only.
class MainHeaderValidator
{
public:
    MainHeaderValidator(TvbFile const &file, MainHeader const &header);

    bool magicNumberIsValid() const;
    bool versionNumberIsValid() const;
    bool reservedBytesValid() const;
    bool headerCRCIsValid() const;
    bool numberOfBlocksIsValid() const;
    bool dataSizeIsValid() const;

private:
    TvbFile const &file_;
    MainHeader const &header_;
};

} // namespace tvbv3
} // namespace tvsw

#include "appfiles/AppFileErrors.h"
#include "appfiles/ZarvoFile.h"

int16_t TZarvoFile::ReadFile(TDiskFile* stream, TQuerySpecificationServer*, TQueryThread*, bool,
                             bool)
{
    if (stream == nullptr)
        return kErrorNoStream;
    // No stored form is known yet.
    return kErrorBadFileVersion;
}

int16_t TZarvoFile::WriteFile(TDiskFile*, bool, bool)
{
    return kErrorNoStream;
}

// Writes the golden one-image container to standard output, so a test can compare the bytes two
// processes write.
#include "plugins/firmware/tests/FirmwareTestSupport.h"

#include <cstdio>

int main()
{
    const QByteArray container = goldenContainer();
    return std::fwrite(container.constData(), 1, size_t(container.size()), stdout) == size_t(container.size()) ? 0 : 1;
}

// Writes the demo firmware containers into the folder named on the command line, one for each
// simulated card type with firmware slots: Tarvic_PMCII_demo.fwf and Tarvic_USB_demo.fwf. Each
// holds one image whose first words (protocol/FirmwareImageWords.h) state the version and
// controller counts that the container's header states, so a card it is written to shows in its
// slot table what the container said. The images carry no firmware; the simulated cards start
// from whatever a slot holds.
//
//   make_demo_firmware FOLDER
#include "plugins/firmware/codec/FirmwareContainer.h"
#include "protocol/FirmwareImageWords.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <cstdio>

namespace {

struct Demo {
    const char* fileName;
    const char* cardName;
    ImageFacts facts;
};

// The simulated cards' variants: a PMC II card with two FlexRay and four CAN controllers, a USB
// card with one and three. The versions lie above those the cards start with, and keep the
// card API library's major, which a card's firmware must share.
const Demo kDemos[] = {
    {"Tarvic_PMCII_demo.fwf", "PMC II", {0x06040002, 9, 2, 4, QStringLiteral("rbf")}},
    {"Tarvic_USB_demo.fwf", "USB", {0x06040011, 14, 1, 3, QStringLiteral("rbf")}},
};

// Large enough that the update shows its progress, small enough to write in seconds.
constexpr qsizetype kImageBytes = 256 * 1024;

QByteArray imageOf(const Demo& demo)
{
    const ImageFacts& facts = demo.facts;
    QByteArray image(kImageBytes, Qt::Uninitialized);
    qToLittleEndian(tv::image::typeWord(uint32_t(facts.flexRayCount), uint32_t(facts.canCount)),
                    image.data() + tv::image::kTypeWordOffset);
    qToLittleEndian(tv::image::versionWord(facts.version >> 24, facts.version >> 16 & 0xFF, facts.version & 0xFF),
                    image.data() + tv::image::kVersionWordOffset);
    const QByteArray note = QStringLiteral("Tarvic %1 demo firmware image %2, for the simulated cards only.\n")
                                .arg(QLatin1String(demo.cardName), facts.caption())
                                .toLatin1();
    qsizetype at = tv::image::kWordsBytes;
    image.replace(at, note.size(), note);
    at += note.size();
    for (; at < image.size(); ++at)
        image[at] = char((at * 131 + 17) & 0xFF);
    return image;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "make_demo_firmware: %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_firmware FOLDER\n");
        return 2;
    }
    const QDir folder(QFile::decodeName(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "make_demo_firmware: cannot make %s\n", argv[1]);
        return 1;
    }
    for (const Demo& demo : kDemos) {
        FirmwareContainer container;
        container.addImage(imageOf(demo), demo.facts);
        if (!container.errorString().isEmpty()
            || !write(folder.filePath(QLatin1String(demo.fileName)), container.build()))
            return 1;
    }
    return 0;
}

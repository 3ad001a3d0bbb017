#pragma once

#include <QString>

// The facts of one firmware image that decide where it may be written, and the two text forms
// that tie them to a single raw image file: the name an imported raw file states them in, and
// the name proposed when an image is exported.
//
// Counts and the device type are kept as given, also numbers outside the device table; the
// container writes them as unsigned 32-bit decimals, as it reads them.
struct ImageFacts {
    // Packed as major << 24 | minor << 16 | update << 8 | build.
    uint version = 0;
    int deviceType = 0;
    int flexRayCount = 0;
    int canCount = 0;
    // The extension of the raw file the image came from, such as "rbf".
    QString type;

    // The facts a raw file's name states, as in "Tarvic_USB_2FR_5CAN_S6V2-F.rbf". The whole name is
    // searched as passed, directories included, so "C:/fw.new/x.rbf" gives the type "new". A name
    // that states nothing gives all zero and an empty type; there is no failure.
    static ImageFacts fromRawFileName(const QString& fileName);
    // "Tarvic_PMCII_1FR_0CAN_S6V1-009.rbf": importing it gives the same facts, but for the version's
    // update part (always 0) and a build of 255 (read back as 0).
    QString rawFileName() const;
    // "Tarvic PMCII - 6.1.0.9 - Can:0 FlexRay:1"
    QString caption() const;
    // Why a container cannot carry the type text: it names the first character XML has no place
    // for (U+0000-U+001F but tab, line feed and carriage return; U+FFFE, U+FFFF; half a surrogate
    // pair). A character reference to one is not XML either, so a header holding it would not
    // read back, and with it every image of the container. Empty when the text can be written.
    QString typeNotWritable() const;

    bool operator==(const ImageFacts&) const = default;
};

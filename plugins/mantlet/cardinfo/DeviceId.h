#pragma once

#include <QString>
#include <QStringList>

// The device type of a card or network device: the number the card API's card records and the
// firmware images carry, with its names and a parser that finds a device name inside any text.
//
// Only 5 to 14 and 16 are stored; any other number stores 0, which stands for no valid type.
class DeviceId {
public:
    // The name styles of typeName and getName.
    enum Style { Display = 0, Short = 1, Underscore = 2, UnderscoreAlternative = 3 };

    DeviceId() = default;
    explicit DeviceId(int type);
    // A null pointer gives type 0.
    explicit DeviceId(const int* type);
    DeviceId(const DeviceId&) = default;
    DeviceId& operator=(const DeviceId&) = default;
    virtual ~DeviceId();

    void setType(int type);
    // A reference to the stored type, read-only: every write goes through setType.
    const int& getType() const { return type_; }
    bool isValid() const { return type_ != 0; }

    bool operator==(int type) const { return type_ == type; }
    bool operator!=(int type) const { return type_ != type; }

    QString getName(int style) const;
    // The display name (style 0).
    QString typeName() const;
    // The name of any number in a style: "unknown:0x%1" (hexadecimal) for a number without a name,
    // "unknown" for a named type in a style other than 0 to 3.
    static QString typeName(int type, int style);

    // The type of the first device name found anywhere in the text, ignoring case (0 for none).
    // Types whose names hold another type's name are tried first: Vorudar II SE before Vorudar
    // II, PMC II before PMC.
    DeviceId& fromString(const QString& text);

    // The names of every valid type in a style, in type order, after the name of type 0 when
    // withUnknown is true.
    static QStringList getNames(bool withUnknown, int style);

private:
    int type_ = 0;
};

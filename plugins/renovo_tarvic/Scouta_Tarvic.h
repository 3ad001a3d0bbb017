#pragma once

#include "interfaces/BrowserPluginIF.h"

#include <QString>

#include <memory>

namespace iMantlet {
class MantletIF;
}
namespace iFirmware {
class FirmwareFactoryIF;
}

// The card update plug-in's root, the update program's iUpdaterHardware::BrowserPluginIF for the
// Tarvic cards: it binds the card API wrapper ("TarvicMantlet" 1.5) and the firmware container
// plug-in ("FirmwareInterface" 1.3) into the plug-in's state, and makes one card object (Hardware)
// per card present. Log lines carry the source "Tarvic"; the firmware container plug-in's lines
// reach the host through the root unchanged.
class Scouta_Tarvic : public iUpdaterHardware::BrowserPluginIF {
    Q_OBJECT

public:
    // Not operational until init bound both plug-ins.
    explicit Scouta_Tarvic(QObject* parent = nullptr);
    ~Scouta_Tarvic() override;

    // The plug-in's one root, handed out by getPluginFactory; destroyed at process exit.
    static Scouta_Tarvic* instance();

    // Binds the wrapper, then (only when the wrapper's card API library is loaded) the firmware
    // container plug-in; true when both were found. A firmware factory whose own init fails is
    // logged as a failure and still used.
    bool init() override;
    // One new card object per card, in ascending card id order, each with `parent`; the listing
    // ends at an entry of card id 0 (the card API's "no card" record). Empty, with nothing asked
    // of the wrapper, while the root is not operational.
    QList<iUpdaterHardware::BrowserHardwareIF*> getHardwareList(QObject* parent) override;

    bool isOperational() const;
    // Why the root is not operational, or why the last listing failed; empty otherwise.
    QString errorString() const;

    // For tests: the plug-in's state takes these references, unchecked, and the root is
    // operational, as after an init that bound them.
    void bindForTesting(iMantlet::MantletIF* mantlet, iFirmware::FirmwareFactoryIF* firmwareFactory);

private:
    bool bindMantlet();
    bool bindFirmware();

    struct Private;
    std::unique_ptr<Private> d;
};

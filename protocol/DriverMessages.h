/*
 * Holds one compile-time table of driver messages, sorted by id, and the lookups that turn an id
 * into an entry or into its English or German text. The table is a template over the entry type,
 * so a caller supplies its own struct and gets an array of that struct. A text request passes down
 * a chain: the text lookup calls the binary search, which takes its view from the accessor that
 * checks the table's size and order at compile time. A separate group of helpers splits an id into
 * its bit fields and doesn't touch the table. Nothing here has mutable state, so calls may come in
 * any order.
 */
#pragma once

// The driver's message table: every id with its English and German texts and the driver's name
// for it. One source for the driver's event log and for the status texts the card API shows.
//
// The table is data only. It fills any aggregate with the fields {id, english, german, name} in
// that order (platform::MessageEntry is the one the system's message lookups take), so this
// header depends on nothing.

#include "protocol/DriverMessageIds.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tvd {

// Texts are stored as the driver's table holds them: "%n" stays for the message formatter, every
// text ends with CR LF, and the wording (typos and double spaces included) is what users see.
// clang-format off
template <class Entry>
inline constexpr Entry kDriverMessages[] = {
    {0x60070001,
        "Event logging enabled for Tarvic driver.\r\n",
        "Die Ereignisprotokollierung des Tarvic-Treibers ist eingeschaltet.\r\n",
        "TVD_MSG_EVENTLOG_ENABLED"},
    {0x60070002,
        "Tarvic Driver loaded.%n%nFor more information and contact person look at the installation guide.\r\n",
        "Der Tarvic-Treiber wurde geladen.%n%nWeitere Informationen und Ansprechpartner\r\n"
        "finden Sie in unserer Installationsanleitung.\r\n",
        "TVD_MSG_DRIVER_LOADED"},
    {0x60070003,
        "Removed the Tarvic Driver.%n%nFor more information and contact person look at the installation guide.\r\n",
        "Der Tarvic-Treiber wurde entladen.%n%nWeitere Informationen und Ansprechpartner\r\n"
        "finden Sie in unserer Installationsanleitung.\r\n",
        "TVD_MSG_DRIVER_REMOVED"},
    {0x60070004,
        "Tarvic message: %2.\r\n",
        "Tarvic Meldung: %2.\r\n",
        "TVD_MSG_TEXT"},
    {0x60070005,
        "Added Tarvic Device %1.%n%nFor more information and contact person look at the installation guide.\r\n",
        "Es wurde das Geraet %1 angelegt.%n%nWeitere Informationen und Ansprechpartner finden\r\n"
        "Sie in unserer Installationsanleitung.\r\n",
        "TVD_MSG_DEVICE_ADDED"},
    {0x60070006,
        "Added Tarvic Device %1. - Symbolic link name: %2.%n%nFor more information and\r\n"
        "contact person look at the installation guide.\r\n",
        "Es wurde das Geraet %1 angelegt. - Verbindungsname: %2.%n%nWeitere Informationen und\r\n"
        "Ansprechpartner finden Sie in unserer Installationsanleitung.\r\n",
        "TVD_MSG_DEVICE_ADDED_LINK"},
    {0x60070007,
        "Removed Tarvic Device %1.%n%nFor more information and contact person look at the installation guide.\r\n",
        "Das Geraet %1 wurde enfernt.%n%nWeitere Informationen und Ansprechpartner finden\r\n"
        "Sie in unserer Installationsanleitung.\r\n",
        "TVD_MSG_DEVICE_REMOVED"},
    {0x60070008,
        "Open connection to the Tarvic Device %1. Now %2 connection (are/is) open.%n%nFor more\r\n"
        "information and contact person look at the installation guide.\r\n",
        "Verbindung zum Tarvic Geraet %1 geoeffnet. Jetzt sind %2 Verbindung(en) offen.%n%nWeitere\r\n"
        "Informationen und Ansprechpartner finden Sie in unserer Installationsanleitung.\r\n",
        "TVD_MSG_CONNECTION_OPENED"},
    {0x60070009,
        "Close connection to the Tarvic Device %1. Now %2 connection (are/is) open.%n%nFor more\r\n"
        "information and contact person look at the installation guide.\r\n",
        "Verbindung zum Tarvic Geraet %1 geschlossen. Jetzt sind %2 Verbindung(en) offen.%n%nWeitere\r\n"
        "Informationen und Ansprechpartner finden Sie in unserer Installationsanleitung.\r\n",
        "TVD_MSG_CONNECTION_CLOSED"},
    {0x60070035,
        "2MB Common Buffer was created.\r\n",
        "Ein Common Buffer mit 2MB wurde angelegt.\r\n",
        "TVD_MSG_COMMBUF_2MB"},
    {0x60070036,
        "1MB Common Buffer was  created.\r\n",
        "Ein Common Buffer mit 1MB wurde angelegt.\r\n",
        "TVD_MSG_COMMBUF_1MB"},
    {0x60070037,
        "512KB Common Buffer was created.\r\n",
        "Ein Common Buffer mit 512KB wurde angelegt.\r\n",
        "TVD_MSG_COMMBUF_512KB"},
    {0x60070038,
        "64KB Common Buffer was created.\r\n",
        "Ein Common Buffer mit 64KB wurde angelegt.\r\n",
        "TVD_MSG_COMMBUF_64KB"},
    {0xE0070001,
        "The maximum amount of Tarvics is reached. You can`t use more Tarvics.%n%nFor more\r\n"
        "information and contact person look at the installation guide.\r\n",
        "Die maximale Anzahl an Tarvics ist erreicht. Es koennen keine weiteren Karten betrieben\r\n"
        "werden.%n%nWeitereInformationen und Ansprechpartner finden Sie in unserer Installationsanleitung.\r\n",
        "TVD_MSG_MAX_CARDS"},
    {0xE0070002,
        "The Tarvic driver could not create a device. This error occurs if there are not enough\r\n"
        "resources available for the device. A different reason is that the device name already exists or\r\n"
        "it has a conflict with other drivers.%n%nIf you get this error after a restart again, please\r\n"
        "contact our support hotline. The address you can find in the installation guide.\r\n",
        "Der Tarvic Treiber konnte kein Geraet erzeugen. Der Fehler tritt auf, wenn \r\n"
        "nicht genuegend Ressourcen bereit stehen. Weitere Gruende sind, dass es dieses\r\n"
        "Geraet mit dem Namen schon gibt oder eine Kollision mit einem anderen Geraet aufgetreten\r\n"
        "ist.%n%nSollte sich dieser Fehler nach einem Neustart wiederholen, wenden Sie sich\r\n"
        "bitte an unsere Kontaktadresse in der Installationsanleitung.\r\n",
        "TVD_MSG_CREATE_DEVICE_FAILED"},
    {0xE0070003,
        "The Tarvic driver %1 could not create a symbolic link.%n%nIf you get this error\r\n"
        "after a restart again, please contact our support hotline. The address you can find\r\n"
        "in the installation guide.\r\n",
        "Der Tarvic Treiber %1 konnte keine Verbindungsnamen erzeugen.%n%nSollte sich\r\n"
        "dieser Fehler nach einem Neustart wiederholen, wenden Sie sich bitte an unsere\r\n"
        "Kontaktadresse in der Installationsanleitung.\r\n",
        "TVD_MSG_SYMLINK_FAILED"},
    {0xE0070004,
        "The Tarvic driver %1 did not get a connection to other drivers.%n%nIf you get this\r\n"
        "error after a restart again, please contact our support hotline. The address you can\r\n"
        "find in the installation guide.\r\n",
        "Der Tarvic Treiber %1 bekam keine Verbindung zu anderen Treibern.%n%nSollte sich\r\n"
        "dieser Fehler nach einem Neustart wiederholen, wenden Sie sich bitte an unsere\r\n"
        "Kontaktadresse in der Installationsanleitung.\r\n",
        "TVD_MSG_ATTACH_FAILED"},
    {0xE0070005,
        "An other driver send an error while trying to start the Tarvic driver.%n%nIf you\r\n"
        "get this error after a restart again, please contact our support hotline. The address\r\n"
        "you can find in the installation guide.\r\n",
        "Ein anderer Treiber meldete einen Fehler beim Starten des Tarvic Treibers.%n%nSollte sich\r\n"
        "dieser Fehler nach einem Neustart wiederholen, wenden Sie sich bitte an unsere\r\n"
        "Kontaktadresse in der Installationsanleitung.\r\n",
        "TVD_MSG_START_REJECTED"},
    {0xE0070006,
        "The Tarvic driver %1 could not get resource information or the system data \r\n"
        "is wrong.%n%nIf you get this error after a restart again, please contact our\r\n"
        "support hotline. The address you can find in the installation guide.\r\n",
        "Der Tarvic Treiber %1 konnte keine Ressourceninformationen bekommen oder \r\n"
        "das System sendete falsche Daten.%n%nSollte sich dieser Fehler nach einem Neustart\r\n"
        "wiederholen, wenden Sie sich bitte an unsere Kontaktadresse in der Installationsanleitung.\r\n",
        "TVD_MSG_RESOURCES_INVALID"},
    {0xE0070007,
        "An other driver send an error while trying to remove the Tarvic driver.%n%nIf you\r\n"
        "get this error after a restart again, please contact our support hotline. The address\r\n"
        "you can find in the installation guide.\r\n",
        "Ein anderer Treiber meldete einen Fehler beim Entfernen des Tarvic Treibers.%n%nSollte sich\r\n"
        "dieser Fehler nach einem Neustart wiederholen, wenden Sie sich bitte an unsere\r\n"
        "Kontaktadresse in der Installationsanleitung.\r\n",
        "TVD_MSG_REMOVE_REJECTED"},
    {0xE007000C,
        "The Tarvic driver %1 could not unload the device, because there is a connection \r\n"
        "to an application.\r\n",
        "Der Tarvic Treiber %1 konnte das Geraet nicht entladen, weil noch eine Verbindung\r\n"
        "zu einer Anwendung besteht.\r\n",
        "TVD_MSG_UNLOAD_BUSY"},
    {0xE007000D,
        "The Tarvic driver %1 could not activate the interrupt for this Tarvic.\r\n",
        "Der Tarvic Treiber %1 konnte den Interrupt dieser Tarvic nicht aktivieren.\r\n",
        "TVD_MSG_INTERRUPT_ENABLE_FAILED"},
    {0xE007000E,
        "The Tarvic driver %1 could not deactivate the interrupt for this Tarvic.\r\n",
        "Der Tarvic Treiber %1 konnte den Interrupt dieser Tarvic nicht deaktivieren.\r\n",
        "TVD_MSG_INTERRUPT_DISABLE_FAILED"},
    {0xE007000F,
        "The Tarvic driver %1 could not allocate memory.\r\n",
        "Der Tarvic Treiber %1 konnte keinen Speicher anfordern.\r\n",
        "TVD_MSG_NO_MEMORY"},
    {0xE0070010,
        "The Tarvic Windows driver can only be used with Windows 2000, Windows XP or Windows Vista.\r\n",
        "Der Tarvic Windows Treiber kann nur auf den Betriebssystemen Windows 2000, Windows XP\r\n"
        "oder Windows Vista installiert werden.\r\n",
        "TVD_MSG_OS_UNSUPPORTED"},
    {0xE0070011,
        "The hardware did not send the correct data back to the device driver.\r\n",
        "Die Hardware hat nicht die richtigen Daten an den Geraetetreiber zurueckgesendet.\r\n",
        "TVD_MSG_HARDWARE_DATA_INVALID"},
    {0xE0070012,
        "The given register value exceeds the valid range.\r\n",
        "Der angegebene Registerwert liegt ausserhalb des gueltigen Bereichs.\r\n",
        "TVD_MSG_REGISTER_VALUE_RANGE"},
    {0xE0070013,
        "The communication controller did not accept the given values because it is busy finishing other\r\n"
        "requests.\r\n",
        "Der Kommunikationscontroller hat die Werte nicht angenommen, weil er noch andere\r\n"
        "Anforderungen abarbeitet.\r\n",
        "TVD_MSG_CC_BUSY"},
    {0xE0070014,
        "There was an invalid message buffer number. The number did not match with the message RAM\r\n"
        "configuration.\r\n",
        "Ungueltige Nummer eines Message Buffers. Die Nummer passt nicht zur Konfiguration des\r\n"
        "Message RAM.\r\n",
        "TVD_MSG_INVALID_BUFFER_NUMBER"},
    {0xE0070015,
        "An error occured while trying to switch to a different communication controller status.\r\n",
        "Beim Wechsel in einen anderen Zustand des Kommunikationscontrollers trat ein Fehler auf.\r\n",
        "TVD_MSG_CC_STATE_CHANGE_FAILED"},
    {0xE0070016,
        "The request couldn't be finished in a specific time.\r\n",
        "Die Anforderung konnte nicht in der vorgegebenen Zeit abgeschlossen werden.\r\n",
        "TVD_MSG_TIMEOUT"},
    {0xE0070017,
        "Couldn't update the message buffer, because it is locked.\r\n",
        "Der Message Buffer konnte nicht aktualisiert werden, weil er gesperrt ist.\r\n",
        "TVD_MSG_BUFFER_LOCKED"},
    {0xE0070018,
        "Internal FW error (Code:0).\r\n",
        "Interner Firmware-Fehler (Code:0).\r\n",
        "TVD_MSG_FIRMWARE_INTERNAL"},
    {0xE0070019,
        "This driver version doesn't work correctly with firmware versions < 2.0.\r\n",
        "Diese Treiberversion arbeitet nicht korrekt mit Firmwareversionen < 2.0.\r\n",
        "TVD_MSG_FIRMWARE_LT_2_0"},
    {0xE007001A,
        "Another applicaton created a handle for this device already. \r\n",
        "Eine andere Anwendung hat bereits ein Handle fuer dieses Geraet angelegt.\r\n",
        "TVD_MSG_ALREADY_OPEN"},
    {0xE007001B,
        "Could not create a valid bus interface. Therefore there is also no access to the PCI config space.\r\n",
        "Es konnte keine gueltige Busschnittstelle angelegt werden. Daher ist auch kein Zugriff auf den PCI-ConfigSpace moeglich.\r\n",
        "TVD_MSG_NO_BUS_INTERFACE"},
    {0xE007001C,
        "This CC index is not valid for this Tarvic.\r\n",
        "Dieser CC-Index ist fuer diese Tarvic nicht gueltig.\r\n",
        "TVD_MSG_INVALID_CC_INDEX"},
    {0xE007001D,
        "The bus termination could not be set correctly.\r\n",
        "Der Busabschluss konnte nicht korrekt gesetzt werden.\r\n",
        "TVD_MSG_BUS_TERMINATION_FAILED"},
    {0xE007001E,
        "This is a function for Tarvic PMC and should not be called on a Cardbus Tarvic.\r\n",
        "Diese Funktion ist fuer eine Tarvic PMC und darf nicht fuer eine Cardbus Tarvic aufgerufen werden.\r\n",
        "TVD_MSG_PMC_ONLY"},
    {0xE007001F,
        "This is a function for a Cardbus Tarvic and should not be called on a PMC Tarvic.\r\n",
        "Diese Funktion ist fuer eine Cardbus Tarvic und darf nicht fuer eine Tarvic PMC aufgerufen werden.\r\n",
        "TVD_MSG_CARDBUS_ONLY"},
    {0xE0070020,
        "This register is not in the range of the given BAR.\r\n",
        "Dieses Register liegt nicht im Bereich der angegebenen BAR.\r\n",
        "TVD_MSG_REGISTER_OUT_OF_BAR"},
    {0xE0070021,
        "This BAR does not exist.\r\n",
        "Diese BAR gibt es nicht.\r\n",
        "TVD_MSG_NO_SUCH_BAR"},
    {0xE0070022,
        "This driver version doesn't work correctly with firmware versions < S2V2-F.\r\n",
        "Diese Treiberversion arbeitet nicht korrekt mit Firmwareversionen < S2V2-F.\r\n",
        "TVD_MSG_FIRMWARE_LT_S2V2"},
    {0xE0070023,
        "After a power state change of the Tarvic (D3 to D0) the config space seems to be invalid.\r\n",
        "Nach einem Energiezustandswechsel der Tarvic (D3 in D0) ist der ConfigSpace scheinbar\r\n"
        "nicht mehr korrekt.\r\n",
        "TVD_MSG_CONFIG_SPACE_INVALID"},
    {0xE0070024,
        "After writing a value, it was not read back correctly from the Tarvic again. Maybe this is caused\r\n"
        "by a CARDBUS problems.\r\n",
        "Ein geschriebener Wert wurde von der Tarvic nicht korrekt zurueckgelesen. Moeglicherweise liegt\r\n"
        "ein Problem mit CARDBUS vor.\r\n",
        "TVD_MSG_READBACK_MISMATCH"},
    {0xE0070025,
        "This driver version doesn't work correctly with firmware versions < S3V0-F.\r\n",
        "Diese Treiberversion arbeitet nicht korrekt mit Firmwareversionen < S3V0-F.\r\n",
        "TVD_MSG_FIRMWARE_LT_S3V0"},
    {0xE0070026,
        "This driver version doesn't work correctly with firmware versions < S4V0-F.\r\n",
        "Diese Treiberversion arbeitet nicht korrekt mit Firmwareversionen < S4V0-F.\r\n",
        "TVD_MSG_FIRMWARE_LT_S4V0"},
    {0xE0070027,
        "An unknown packet identifier was detected on the Tarvic.\r\n",
        "Auf der Tarvic wurde eine unbekannte Paketkennung erkannt.\r\n",
        "TVD_MSG_UNKNOWN_PACKET"},
    {0xE0070029,
        "An unknown bus identifier was detected on the Tarvic.\r\n",
        "Auf der Tarvic wurde eine unbekannte Buskennung erkannt.\r\n",
        "TVD_MSG_UNKNOWN_BUS"},
    {0xE007002A,
        "This driver version doesn't work correctly with firmware versions < S4V2-F.\r\n",
        "Diese Treiberversion arbeitet nicht korrekt mit Firmwareversionen < S4V2-F.\r\n",
        "TVD_MSG_FIRMWARE_LT_S4V2"},
    {0xE007002B,
        "This firmware version doesn't support the self-synchronization feature.\r\n",
        "Diese Firmwareversion unterstuetzt die Selbstsynchronisation nicht.\r\n",
        "TVD_MSG_NO_SELF_SYNC"},
    {0xE007002C,
        "The real-time function was called when not in real-time context.\r\n",
        "Die Echtzeitfunktion wurde ausserhalb des Echtzeitkontexts aufgerufen.\r\n",
        "TVD_MSG_RT_CONTEXT"},
    {0xE007002D,
        "The event has not been satisfied within the specified amount of time.\r\n",
        "Das Ereignis ist nicht innerhalb der angegebenen Zeit eingetreten.\r\n",
        "TVD_MSG_RT_EVENT_TIMEOUT"},
    {0xE007002E,
        "The real-time task has been unblock by a signal or task_unblock call.\r\n",
        "Die Echtzeitaufgabe wurde durch ein Signal oder task_unblock freigegeben.\r\n",
        "TVD_MSG_RT_UNBLOCKED"},
    {0xE007002F,
        "The event has been destroyed.\r\n",
        "Das Ereignis wurde zerstoert.\r\n",
        "TVD_MSG_RT_EVENT_DESTROYED"},
    {0xE0070030,
        "Maybe an illegal invocation environment is detected.\r\n",
        "Moeglicherweise wurde eine unzulaessige Aufrufumgebung erkannt.\r\n",
        "TVD_MSG_RT_ILLEGAL_ENVIRONMENT"},
    {0xE0070031,
        "Another application is using the device. Necessary access rights are missing.\r\n",
        "Eine andere Anwendung benutzt das Geraet. Die notwendigen Zugriffsrechte fehlen.\r\n",
        "TVD_MSG_ACCESS_DENIED"},
    {0xE0070032,
        "This driver version doesn't work correctly with firmware versions < S5V1-F.\r\n",
        "Diese Treiberversion arbeitet nicht korrekt mit Firmwareversionen < S5V1-F.\r\n",
        "TVD_MSG_FIRMWARE_LT_S5V1"},
    {0xE0070033,
        "An invalid parameter was transfered to the sys driver.\r\n",
        "An den Treiber wurde ein ungueltiger Parameter uebergeben.\r\n",
        "TVD_MSG_INVALID_PARAMETER"},
    {0xE0070034,
        "The Common Buffer was not created correctly.\r\n",
        "Der Common Buffer wurde nicht korrekt angelegt.\r\n",
        "TVD_MSG_COMMBUF_INVALID"},
    {0xE0070039,
        "This is a function for Tarvic PMC II only.\r\n",
        "Diese Funktion gibt es nur fuer die Tarvic PMC II.\r\n",
        "TVD_MSG_PMC2_ONLY"},
    {0xE007003A,
        "This driver version doesn't work correctly with firmware versions < S6V1-F.\r\n",
        "Diese Treiberversion arbeitet nicht korrekt mit Firmwareversionen < S6V1-F.\r\n",
        "TVD_MSG_FIRMWARE_LT_S6V1"},
    {0xE007003B,
        "This driver version doesn't work correctly with firmware versions < S6V2-F.\r\n",
        "Diese Treiberversion arbeitet nicht korrekt mit Firmwareversionen < S6V2-F.\r\n",
        "TVD_MSG_FIRMWARE_LT_S6V2"},
    {0xE007003C,
        "This driver version doesn't work correctly with firmware versions < S6V3-F.\r\n",
        "Diese Treiberversion arbeitet nicht korrekt mit Firmwareversionen < S6V3-F.\r\n",
        "TVD_MSG_FIRMWARE_LT_S6V3"},
    {0xE007003D,
        "The message queue of the transmit FIFO is full. No more data can be inserted.\r\n",
        "Die Warteschlange der Sende-FIFO ist voll. Es koennen keine weiteren Daten eingefuegt werden.\r\n",
        "TVD_MSG_TX_FIFO_FULL"},
    {0xE007003E,
        "The transmit FIFO is not configured.\r\n",
        "Die Sende-FIFO ist nicht konfiguriert.\r\n",
        "TVD_MSG_TX_FIFO_NOT_CONFIGURED"},
    {0xE007003F,
        "The message buffer for the transmit FIFO is locked and cannot be used for another configuration.\r\n",
        "Der Message Buffer der Sende-FIFO ist gesperrt und kann nicht anders konfiguriert werden.\r\n",
        "TVD_MSG_TX_FIFO_BUFFER_LOCKED"},
    {0xE0070040,
        "The commmunication controller is not configured.\r\n",
        "Der Kommunikationscontroller ist nicht konfiguriert.\r\n",
        "TVD_MSG_CC_NOT_CONFIGURED"},
    {0xE0070041,
        "This driver version doesn't work correctly with firmware versions < S6V4-F.\r\n",
        "Diese Treiberversion arbeitet nicht korrekt mit Firmwareversionen < S6V4-F.\r\n",
        "TVD_MSG_FIRMWARE_LT_S6V4"},
};
// clang-format on

inline constexpr size_t kDriverMessageCount = 69;

// Tells whether the ids rise strictly from entry to entry, by comparing each one with its
// predecessor. It is constexpr so that driverMessages() can use it inside a static_assert. Ids
// compare as whole unsigned values, so the 0x6007 block must stand before the 0xE007 block:
// 0x60070038 is followed directly by 0xE0070001, although its low part is larger. A new 0x60070039
// would therefore belong between those two, not beside 0xE0070039.
template <class Entry>
constexpr bool driverMessageIdsAscending()
{
    // Starts at 1 because each step looks back at i - 1; with 69 entries that makes 68
    // comparisons. The test inside uses >= rather than >, so two entries with the same id fail
    // just as a swapped pair does. Without that, a duplicate would compile and the search would
    // only ever return the first of the two.
    for (size_t i = 1; i < std::size(kDriverMessages<Entry>); ++i)
        if (kDriverMessages<Entry>[i - 1].id >= kDriverMessages<Entry>[i].id)
            return false;
    // Reached only when no neighbouring pair was out of order. Checking neighbours is enough,
    // since a < b and b < c also settle a against c. A table of a single entry would pass without
    // any comparison.
    return true;
}

// Every message of the table, in id order.
template <class Entry>
constexpr std::span<const Entry> driverMessages()
{
    // Ties the table to the separately written kDriverMessageCount, so adding or removing an entry
    // without changing the constant stops the build. Both assertions depend on Entry, so they are
    // evaluated when this function is instantiated for a concrete entry type, not when the header
    // is merely included. Code that reads kDriverMessages directly doesn't trigger them, which is
    // a reason to go through this function.
    static_assert(std::size(kDriverMessages<Entry>) == kDriverMessageCount);
    // This is the precondition of the binary search in findDriverMessage(), which gets its table
    // from here and so can't be compiled over an unsorted one. The check costs nothing at run
    // time. An entry added in the wrong place shows up as a build error instead of as an id that
    // is sometimes not found.
    static_assert(driverMessageIdsAscending<Entry>(), "lookups rely on id order");
    // The array converts to a span that views it without copying. The array has static storage, so
    // the span, and pointers to entries taken through it, stay valid for the whole run of the
    // program. The elements are const, and each Entry type has its own array, so entry addresses
    // obtained for different types are unrelated.
    return kDriverMessages<Entry>;
}

// The entry with this id, or nullptr (binary search: the ids ascend).
template <class Entry>
constexpr const Entry* findDriverMessage(uint32_t id)
{
    // Fetching the view through driverMessages() rather than naming the array is what brings in
    // the count and order checks for this Entry. Only the small span object is local; the entry
    // whose address is returned below lives in the static array and outlives this call.
    const auto table = driverMessages<Entry>();
    // The search range is half open: low is included and high is not, so it begins as 0 to 69.
    // Throughout the loop, entries before low have ids smaller than the wanted one, and entries
    // from high onwards have ids equal to or greater than it.
    size_t low = 0, high = table.size();
    // Narrows the range until low and high meet at the first entry whose id is not smaller than
    // the wanted one. For 0xE0070016, mid takes the values 34, 17, 26, 30, 28 and 29, and both
    // bounds end at 30, where that id stands. Each round at least halves the range, so 69 entries
    // need at most seven rounds. There is no early exit on a match; equality is tested once, after
    // the loop.
    while (low < high) {
        // The division rounds down, so mid is at least low and always below high. That keeps the
        // index inside the table and makes every round shrink the range, even when one entry is
        // left: low 29 and high 30 give mid 29. The sum stays far below the limit of size_t for a
        // table of this size.
        const size_t mid = (low + high) / 2;
        // An entry with a smaller id can't be the answer, so low moves past it. An equal or larger
        // one might be, so high moves onto mid and not to mid - 1. Using mid without the + 1 for
        // low would loop forever once the range is down to one entry with a smaller id.
        if (table[mid].id < id)
            low = mid + 1;
        else
            high = mid;
    }
    // The loop yields only a position, so both conditions are needed. An id above the last entry,
    // such as 0xE0070042, leaves low at 69, and the size test must come first to keep table[low]
    // from reading past the end. An id in a gap, such as 0xE0070028, stops at the next larger
    // entry, 0xE0070029, and fails the equality test. An id below the first entry, such as 0,
    // stops at index 0 and fails the same way. The result points into the static table, so the
    // caller must not free it.
    return low < table.size() && table[low].id == id ? &table[low] : nullptr;
}

// Language ids under which the table is offered to text lookups.
inline constexpr uint16_t kLanguageEnglish = 1033;
// Both values are full Windows language identifiers, 0x0407 for German (Germany) and 0x0409 for
// English (United States). They include the regional part, so another variant of the same language
// has a different number and doesn't match either constant.
inline constexpr uint16_t kLanguageGerman = 1031;

// The text of id in that language (German for 1031, English for 1033); nullptr when the id is
// not in the table or the language is neither.
template <class Entry>
constexpr const char* driverMessageText(uint32_t id, uint16_t languageId)
{
    // The whole 32-bit id is needed here, not just its low part. 0x60070001 and 0xE0070001 share
    // the code 1 but are different messages with different texts.
    const Entry* m = findDriverMessage<Entry>(id);
    // An unknown id has to leave here, since the next statement reads through the pointer. The
    // caller gets the same nullptr as for an unsupported language; to tell the two cases apart,
    // call findDriverMessage() itself.
    if (!m)
        return nullptr;
    // The language is compared exactly, with no fallback: 2057, English (United Kingdom), gives
    // nullptr rather than the English text. A caller that wants a default must ask again with one
    // of the two constants. The text comes back as stored, with placeholders such as %1 and %n
    // unexpanded. It must not be used as a printf format, where %n has another meaning; it needs a
    // formatter that follows the Windows message syntax.
    return languageId == kLanguageEnglish ? m->english : languageId == kLanguageGerman ? m->german : nullptr;
}

// Fields of a message id.
constexpr uint32_t messageSeverity(uint32_t id)
{
    // The top two bits remain after the shift, and since the id is unsigned, zeros move in from
    // the left, so the result lies between 0 and 3 and needs no mask. In the usual Windows layout
    // 1 is informational and 3 is an error: 0x60070001 gives 1 and 0xE0070016 gives 3. The table
    // contains no other severities.
    return id >> 30;
}
// In Windows message ids, bit 29 marks a code defined by an application or driver rather than by
// the system. It is set in every id of the table, in the 0x6007 block as well as in the 0xE007
// block.
constexpr bool messageCustomerBit(uint32_t id)
{
    // The mask is needed because the two severity bits are still above bit 29 after the shift:
    // 0xE0070016 >> 29 is 7, and only its lowest bit is wanted. Without the mask, an id with a
    // severity other than 0 would give true whatever its bit 29 says.
    return (id >> 29) & 1u;
}
// The facility is the twelve-bit field in bits 16 to 27, so it ranges from 0 to 0xFFF. All entries
// of the table have facility 7, which means this value can't tell one of the driver's messages
// from another.
constexpr uint32_t messageFacility(uint32_t id)
{
    // The shift drops the code, and the mask then removes severity, customer bit and bit 28. For
    // 0xE0070016 the shift leaves 0xE007 and the mask leaves 7. None of these helpers returns bit
    // 28, so an id put together again from the four fields matches the original only if that bit
    // was 0, as it is throughout the table.
    return (id >> 16) & 0xFFFu;
}
// The code alone doesn't identify a message, because numbers repeat across severities: 0x60070002
// and 0xE0070002 both give 2. Keep the full id for lookups and use this part only for display or
// for grouping within one severity.
constexpr uint32_t messageCode(uint32_t id)
{
    // Keeps the low 16 bits, so the result is at most 0xFFFF. 0xE0070016 gives 0x16, which is 22
    // in decimal; the ids in the table are written in hexadecimal, so a code printed in decimal
    // won't look like the digits there.
    return id & 0xFFFFu;
}

} // namespace tvd

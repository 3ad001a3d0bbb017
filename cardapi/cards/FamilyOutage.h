#pragma once

#include <string>

namespace tv {
class Tracer;
}

namespace tvb {

// The two ways the library reaches cards: the PCI family through the driver host, the USB cards
// through the D2XX library.
enum class CardFamily { Pci, Usb };

// Says why a family of cards cannot be reached, once for each reason in a row, so that its cards
// never vanish from a list in silence: an ERROR line of the tracer ("[site] PCI-family cards cannot
// be reached: why"), or the same words as a "TARVIC:" line on the debug output while the tracer's
// errors are off.
void ReportUnreachable(CardFamily family, tv::Tracer* tracer, const char* site, const std::string& why);
// The family answers again: its next outage is reported, even for the same reason.
void NoteReachable(CardFamily family);

// Why families of cards cannot be reached now, as far as the library knows (the driver host not
// loaded or not answering, the D2XX library not loaded or refused): "PCI-family cards cannot be
// reached: why" and "USB cards cannot be reached: why", the words of the line above, joined by
// "; "; empty while both can be reached. For the programs, which see no standard error: a card
// missing from a list, or an id that is unknown, has its reason in an error text.
std::string UnreachableFamilies();

} // namespace tvb

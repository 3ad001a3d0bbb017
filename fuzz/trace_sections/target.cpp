// The view plug-ins' sections of the analyser's configuration file are the user's to edit: any
// bytes as the children of a trace's element, or of the log view's "DiarexConfig", load without
// harm into objects whose widgets exist, and what a load leaves saves into a form that loads back
// to the same state.
#include "fuzz/common/QtFuzzApplication.h"
#include "plugins/diarex/Diarex.h"
#include "plugins/ledgero/Ledgero.h"

#include <QDomDocument>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The element `tag` holding the input as its content, or the input's own root element when the
// input is a document by itself.
QDomElement Section(QDomDocument& document, const QByteArray& input, const QString& tag)
{
    if (!document.setContent("<" + tag.toLatin1() + ">" + input + "</" + tag.toLatin1() + ">")
        && !document.setContent(input))
        document.setContent("<" + tag + "/>");
    return document.documentElement();
}

template <typename Object>
QString Saved(Object& object, const QString& tag)
{
    QDomDocument document;
    QDomElement element = document.createElement(tag);
    document.appendChild(element);
    object.save(element);
    return document.toString();
}

// Loads `input` into a fresh object with its widget, then saves; the saved form, loaded into
// another fresh object, saves the same again.
template <typename Object>
void RoundTrip(const QByteArray& input, const QString& tag)
{
    QWidget host;
    QDomDocument document;
    QDomElement section = Section(document, input, tag);
    QString saved;
    {
        Object first;
        first.getWidget(&host);
        first.load(section);
        saved = Saved(first, tag);
    }
    QString again;
    for (int round = 0; round < 2; ++round) {
        QDomDocument reread;
        Check(reread.setContent(saved));
        QDomElement element = reread.documentElement();
        Object next;
        next.getWidget(&host);
        next.load(element);
        again = Saved(next, tag);
        if (round == 0)
            saved = again;
    }
    Check(again == saved);
}

} // namespace

// The widgets measure text, which sets up fontconfig; the application is never destroyed, so its
// caches are never given back.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fuzz::startQtApplication("fuzz_trace_sections");
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    RoundTrip<Ledgero>(input, "Trace");
    RoundTrip<Diarex>(input, "DiarexConfig");
    return 0;
}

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

void Load(auto& object, const QString& text)
{
    QDomDocument document;
    Check(document.setContent(text));
    QDomElement element = document.documentElement();
    object.load(element);
}

// One object of a kind with its widget, made once: a new trace allocates its ring of records,
// which costs a hundred loads. Before each input it is brought back to what a fresh object
// saves, and that is checked, so no input depends on the ones before it.
template <typename Object>
class Subject {
public:
    // `clear`: elements that undo what loading a fresh object's own section cannot.
    Subject(const QString& tag, const QString& clear)
        : tag_(tag)
    {
        object_.getWidget(&host_);
        fresh_ = Saved(object_, tag_);
        QDomDocument reset;
        Check(reset.setContent(fresh_));
        if (!clear.isEmpty()) {
            QDomDocument first;
            Check(first.setContent(clear));
            reset.documentElement().insertBefore(reset.importNode(first.documentElement(), true), QDomNode());
        }
        reset_ = reset.toString();
    }

    Object& fresh()
    {
        Load(object_, reset_);
        Check(Saved(object_, tag_) == fresh_);
        return object_;
    }

private:
    QWidget host_;
    Object object_;
    QString tag_;
    QString fresh_;
    QString reset_;
};

// Loads `input` into a fresh object, then saves; the saved form, loaded into a fresh object,
// saves the same again.
template <typename Object>
void RoundTrip(Subject<Object>& subject, const QByteArray& input, const QString& tag)
{
    QString saved;
    {
        QDomDocument document;
        QDomElement section = Section(document, input, tag);
        Object& first = subject.fresh();
        first.load(section);
        saved = Saved(first, tag);
    }
    QString again;
    for (int round = 0; round < 2; ++round) {
        Object& next = subject.fresh();
        Load(next, saved);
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
    // A section without a path keeps the logger's switch: one with a path switches it off first.
    static Subject<Ledgero> trace(QStringLiteral("Trace"), QStringLiteral("<Logger path=\"-\" enabled=\"0\"/>"));
    static Subject<Diarex> log(QStringLiteral("DiarexConfig"), QString());
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    RoundTrip(trace, input, "Trace");
    RoundTrip(log, input, "DiarexConfig");
    return 0;
}

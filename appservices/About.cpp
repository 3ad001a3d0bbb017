#include "appservices/About.h"

#include "appservices/AboutDialog.h"
#include "appservices/Translator.h"

#include <QAction>
#include <QStringDecoder>

namespace {

QString dotted(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d)
{
    return QString("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
}

} // namespace

struct About::Private {
    QIcon icon;
    QString name;
    QString version;
    QString copyright;
    QString content;
    QString additionalLogoText;
    QAction* action = nullptr;
};

About::About(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // The translations are compiled into this library's resources, registered at start-up.
    Translator* translator = Translator::getInstance();
    translator->registerTranslation("de", ":/AboutDialog/Translations/de");
    translator->registerTranslation("en", ":/AboutDialog/Translations/en");
    translator->setLanguage("en");
}

About::~About() = default;

About* About::getInstance()
{
    static About about;
    return &about;
}

QAction* About::getAction()
{
    if (!d->action) {
        d->action = new QAction(QStringLiteral("About"), this);
        connect(d->action, &QAction::triggered, this, qOverload<>(&About::showDialog));
    }
    return d->action;
}

void About::setIcon(QIcon icon) { d->icon = icon; }
void About::setName(QString name) { d->name = name; }
void About::setCopyright(QString copyright) { d->copyright = copyright; }
void About::setContent(QString content) { d->content = content; }
void About::appendContent(QString content) { d->content += content; }
void About::clearContent() { d->content.clear(); }
void About::setAdditionalLogoText(QString text) { d->additionalLogoText = text; }
void About::setVersion(QString version) { d->version = version; }
QString About::getVersionText() const { return d->version; }
QString About::getContent() const { return d->content; }

void About::setVersion(unsigned int version)
{
    d->version = dotted(version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
}

void About::setVersion(unsigned long long version)
{
    d->version = dotted(version >> 48, (version >> 32) & 0xFFFF, (version >> 16) & 0xFFFF, version & 0xFFFF);
}

void About::setVersion(unsigned int high, unsigned int low)
{
    d->version = dotted(high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

void About::appendHtmlContent(QByteArray content)
{
    QStringDecoder decoder = QStringDecoder::decoderForHtml(content);
    // A declared charset Qt cannot decode is read as Latin-1, which keeps every byte.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Latin1);
    d->content += decoder.decode(content);
}

void About::setLanguage(QString language)
{
    Translator::getInstance()->setLanguage(language);
}

void About::configure(QIcon icon, QString name, unsigned int version, QString content)
{
    setIcon(icon);
    setName(name);
    setVersion(version);
    setContent(content);
}

void About::showDialog(QWidget* parent, const QString& language)
{
    if (!language.isEmpty())
        Translator::getInstance()->setLanguage(language);
    AboutDialog dialog(parent, d->icon, d->name, d->version, d->copyright, d->content, d->additionalLogoText);
    dialog.setWindowFlags(Qt::WindowFlags(0x1003));
    dialog.exec();
}

void About::showDialog(QWidget* parent)
{
    showDialog(parent, QString());
}

void About::showDialog()
{
    showDialog(nullptr, QString());
}

/*
 * Keeps the values a dialog shows behind a private pointer and turns numeric versions and HTML
 * bytes into text as they are set. Setters replace their value and the append methods add to the
 * document, so the getters only hand back stored text. The language is not kept here: it goes to
 * the Translator that the whole program shares.
 */
#include "appservices/DialogContent.h"

#include "appservices/Translator.h"

#include <QStringDecoder>

namespace {

QString dotted(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d)
{
    return QString("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
}

} // namespace

struct DialogContent::Private {
    QIcon icon;
    QString name;
    QString version;
    QString copyright;
    QString content;
    QString additionalLogoText = QStringLiteral("");
};

DialogContent::DialogContent()
    : d(std::make_unique<Private>())
{
}

// Defined where Private is complete, because unique_ptr must see the whole type to delete it.
DialogContent::~DialogContent() = default;

void DialogContent::setIcon(QIcon icon) { d->icon = icon; }
void DialogContent::setName(QString name) { d->name = name; }
void DialogContent::setVersion(QString version) { d->version = version; }
void DialogContent::setCopyright(QString copyright) { d->copyright = copyright; }
void DialogContent::setContent(QString content) { d->content = content; }
void DialogContent::appendContent(QString content) { d->content += content; }
void DialogContent::clearContent() { d->content.clear(); }
void DialogContent::setAdditionalLogoText(QString text) { d->additionalLogoText = text; }
QIcon DialogContent::getIcon() const { return d->icon; }
QString DialogContent::getName() const { return d->name; }
QString DialogContent::getVersionText() const { return d->version; }
QString DialogContent::getCopyright() const { return d->copyright; }
QString DialogContent::getContent() const { return d->content; }
QString DialogContent::getAdditionalLogoText() const { return d->additionalLogoText; }

void DialogContent::setVersion(unsigned int version)
{
    d->version = dotted(version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
}

void DialogContent::setVersion(unsigned long long version)
{
    d->version = dotted(version >> 48, (version >> 32) & 0xFFFF, (version >> 16) & 0xFFFF, version & 0xFFFF);
}

void DialogContent::setVersion(unsigned int high, unsigned int low)
{
    d->version = dotted(high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

void DialogContent::appendHtmlContent(QByteArray content)
{
    // Each call picks its own decoder, so pages in different charsets can follow one another in
    // one document.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(content);
    // A declared charset Qt cannot decode is read as Latin-1, which keeps every byte.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Latin1);
    d->content += decoder.decode(content);
}

void DialogContent::setLanguage(QString language)
{
    Translator::getInstance()->setLanguage(language);
}

void DialogContent::configure(QIcon icon, QString name, unsigned int version, QString content)
{
    setIcon(icon);
    setName(name);
    setVersion(version);
    setContent(content);
}

#include "appservices/DialogContent.h"

#include "appservices/Translator.h"

#include <QStringDecoder>

namespace {

QString dotted(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d)
{
    return QString("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
}

} // namespace

DialogContent::DialogContent() = default;
DialogContent::~DialogContent() = default;

void DialogContent::setIcon(QIcon icon) { icon_ = icon; }
void DialogContent::setName(QString name) { name_ = name; }
void DialogContent::setVersion(QString version) { version_ = version; }
void DialogContent::setCopyright(QString copyright) { copyright_ = copyright; }
void DialogContent::setContent(QString content) { content_ = content; }
void DialogContent::appendContent(QString content) { content_ += content; }
void DialogContent::clearContent() { content_.clear(); }
void DialogContent::setAdditionalLogoText(QString text) { additionalLogoText_ = text; }
QIcon DialogContent::getIcon() const { return icon_; }
QString DialogContent::getName() const { return name_; }
QString DialogContent::getVersionText() const { return version_; }
QString DialogContent::getCopyright() const { return copyright_; }
QString DialogContent::getContent() const { return content_; }
QString DialogContent::getAdditionalLogoText() const { return additionalLogoText_; }

void DialogContent::setVersion(unsigned int version)
{
    version_ = dotted(version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
}

void DialogContent::setVersion(unsigned long long version)
{
    version_ = dotted(version >> 48, (version >> 32) & 0xFFFF, (version >> 16) & 0xFFFF, version & 0xFFFF);
}

void DialogContent::setVersion(unsigned int high, unsigned int low)
{
    version_ = dotted(high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

void DialogContent::appendHtmlContent(QByteArray content)
{
    QStringDecoder decoder = QStringDecoder::decoderForHtml(content);
    // A declared charset Qt cannot decode is read as Latin-1, which keeps every byte.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Latin1);
    content_ += decoder.decode(content);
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

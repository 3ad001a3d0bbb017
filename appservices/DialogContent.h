#pragma once

#include <QBrush>
#include <QByteArray>
#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QTextCursor>

#include <memory>

// What a program hands its About box and its terms-of-use dialog: icon, name, version text, legal
// notice, document (HTML) and the line under the maker's logo. Both holders offer these setters.
class DialogContent {
public:
    void setIcon(QIcon icon);
    void setName(QString name);
    // "%1.%2.%3.%4" of the four bytes, top first.
    void setVersion(unsigned int version);
    // "%1.%2.%3.%4" of the four 16-bit parts, top first.
    void setVersion(unsigned long long version);
    // "%1.%2.%3.%4" of the 16-bit halves of `high`, then of `low`.
    void setVersion(unsigned int high, unsigned int low);
    void setVersion(QString version);
    void setCopyright(QString copyright);
    void setContent(QString content);
    void appendContent(QString content);
    // Decodes an HTML page by its byte order mark or charset declaration (UTF-8 without either).
    void appendHtmlContent(QByteArray content);
    void clearContent();
    void setAdditionalLogoText(QString text);
    void setLanguage(QString language);
    void configure(QIcon icon, QString name, unsigned int version, QString content);

    // What the next showing displays.
    QIcon getIcon() const;
    QString getName() const;
    QString getVersionText() const;
    QString getCopyright() const;
    QString getContent() const;
    QString getAdditionalLogoText() const;

protected:
    DialogContent();
    ~DialogContent();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Shows the content in a box form (the widgets both boxes share: logo, name, version, icon, legal
// notice, document); the caller sets the title and binds the buttons. The logo is scaled to the
// banner's height, the document shown from its top.
template <typename Form>
void showDialogContent(QDialog& dialog, Form& form, const QPixmap& logo, const QIcon& icon, const QString& name,
                       const QString& version, const QString& copyright, const QString& content,
                       const QString& additionalLogoText)
{
    form.label_Name->setText(name);
    if (!logo.isNull())
        form.label_NuvelLogo->setPixmap(logo.scaledToHeight(56, Qt::SmoothTransformation));
    else
        form.label_NuvelLogo->clear();

    dialog.setWindowIcon(icon);

    QPalette background = dialog.palette();
    background.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(230, 230, 230), Qt::SolidPattern));
    dialog.setPalette(background);

    form.LicenseText->setHtml(content);
    form.LicenseText->moveCursor(QTextCursor::Start);

    form.label_AdditionalInfo->setText(additionalLogoText);
    form.label_AdditionalInfo->setVisible(!additionalLogoText.isEmpty());

    form.CopyrightText->setText(copyright);
    form.label_Version->setText(version);
    form.label_Icon->setText(QString());
    form.label_Icon->setPixmap(icon.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off));
}

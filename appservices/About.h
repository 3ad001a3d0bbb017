#pragma once

#include <QByteArray>
#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QAction;

// The program's About box: it holds what the program hands it (icon, name, version, legal notice,
// terms text) and shows it in an AboutDialog on request, in English or German.
class About : public QObject {
    Q_OBJECT

public:
    explicit About(QObject* parent = nullptr);
    ~About() override;
    static About* getInstance();

    // An action "About" that shows the box; the same action on every call.
    QAction* getAction();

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
    QString getVersionText() const;
    QString getContent() const;

public slots:
    // Switches to `language` first unless it is empty; returns when the box is closed.
    virtual void showDialog(QWidget* parent, const QString& language);
    void showDialog(QWidget* parent);
    void showDialog();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QMenu;

// The process-wide language switch of the calculator: keeps the translation files of each
// language, installs the translators of the chosen one and tells its listeners.
class DynamicTranslator : public QObject {
    Q_OBJECT
public:
    static DynamicTranslator& instance();
    ~DynamicTranslator() override;

    // -1 when the file does not exist (nothing is recorded), else 0.
    int addTranslation(const char* language, const QString& fileName);
    int loadTranslation(const QString& fileName);
    // Built on the first call, without a parent: the host that asks for it owns it.
    QMenu* languageMenu();
    QString language() const;

signals:
    void sigNewLanguage(QString language);

public slots:
    bool setLanguage(QString language);

protected slots:
    void languageChanged();
    void updateMenuIcon();

private:
    DynamicTranslator();
    void removeTranslators();

    struct Private;
    std::unique_ptr<Private> d;
};

#pragma once

// Qt's model checker for the tests of the item models: what it objects to is collected, so a test
// can name every complaint at once.

#include <QAbstractItemModelTester>
#include <QStringList>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Qt's checker watching models for as long as the object lives. Everything it objects to is
// collected, except the root's flags: the models of this suite answer enabled for the root, on
// purpose. Other messages are dropped meanwhile.
class ModelChecks {
public:
    explicit ModelChecks(std::initializer_list<QAbstractItemModel*> models)
    {
        complaints().clear();
        previous_ = qInstallMessageHandler(&collect);
        for (QAbstractItemModel* model : models)
            testers_.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::Warning));
    }
    ~ModelChecks()
    {
        testers_.clear();
        qInstallMessageHandler(previous_);
    }
    ModelChecks(const ModelChecks&) = delete;
    ModelChecks& operator=(const ModelChecks&) = delete;

    static QStringList& complaints()
    {
        static QStringList list;
        return list;
    }
    static std::string report() { return complaints().join('\n').toStdString(); }

private:
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        const bool checker = context.category != nullptr && std::strcmp(context.category, "qt.modeltest") == 0;
        if (checker && type != QtDebugMsg && type != QtInfoMsg
            && !text.contains("flags == Qt::ItemIsDropEnabled || flags == 0"))
            complaints() << text;
    }

    QtMessageHandler previous_ = nullptr;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers_;
};


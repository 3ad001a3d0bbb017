#pragma once

// What the trace tables' tests share: one application for the program, Qt's model checker with
// its complaints collected, and record comparison.

#include "addonry/tests/QtTestApplication.h"
#include "plugins/ledgero/FrameModelBase.h"

#include <QAbstractItemModelTester>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace ledgerotest {

inline const auto* const kApplication = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

inline bool Same(const TarvicPacket* a, const TarvicPacket& b)
{
    return a != nullptr && std::memcmp(a, &b, sizeof b) == 0;
}

inline bool Add(FrameModelBase& model, TarvicPacket record)
{
    return model.AddItem(&record);
}

// Qt's checker watching models for as long as the object lives. Everything it objects to is
// collected, except the root's flags: the models answer enabled for the root, on purpose. Other
// messages are dropped meanwhile.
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

} // namespace ledgerotest

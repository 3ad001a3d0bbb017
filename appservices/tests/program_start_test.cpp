#include "appservices/ProgramStart.h"
#include "addonry/Addonry.h"
#include "addonry/tests/QtTestApplication.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// A plug-in folder that others can write: searched, it is refused; the refusal's text.
QString refuseFolder(const QString& path)
{
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteGroup | QFile::WriteOther);
    Addonry::getInstance()->LoadPluginsFromPath(QDir(path), QStringLiteral("AnyInterface"), 0x01000000);
    return path + ": not searched, " + path + " is writable by group or others (mode 0777)";
}

// What the rule for loaded code refused reaches a program's log as warnings of "Addonry": what it
// refused before, then what it refuses while the receiver lives, each once.
TEST(ProgramStart, TheRefusalsOfTheRuleForLoadedCodeAreToldAsWarnings)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString before = refuseFolder(tmp.path() + "/before");

    QStringList lines;
    auto receiver = std::make_unique<QObject>();
    ProgramStart::tellRefusals(receiver.get(), [&](const QString& source, const QString& message, int type) {
        lines.append(QString("%1|%2|%3").arg(type).arg(source, message));
    });
    EXPECT_EQ(lines, QStringList{"2|Addonry|" + before});

    const QString after = refuseFolder(tmp.path() + "/after");
    refuseFolder(tmp.path() + "/before");
    EXPECT_EQ(lines, QStringList({"2|Addonry|" + before, "2|Addonry|" + after}));

    receiver.reset();
    refuseFolder(tmp.path() + "/gone");
    EXPECT_EQ(lines.size(), 2) << "nothing told once the receiver is gone";
}

} // namespace

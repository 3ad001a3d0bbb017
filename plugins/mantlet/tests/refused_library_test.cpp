// A card library refused by the rule for loaded code reaches the programs' log lines with its
// reason: the analyser's and the updater's card plug-ins, through the card API wrapper, on a tree
// of the programs whose D2XX library group and others can write (the USB cards cannot be reached;
// the PCI-family card of the simulated hardware is listed as ever).
#include "testsupport/TestTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>

// Texts as text in the failure messages.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

struct Line {
    QString source;
    QString message;
    int type = 0;
};

class RefusedLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree_.isValid());
        root_ = QFileInfo(tree_.path()).canonicalFilePath();
        const QString lib = root_ + "/lib/tarvic";
        ASSERT_TRUE(QDir().mkpath(root_ + "/bin"));
        ASSERT_TRUE(QDir().mkpath(lib + "/plugins"));
        ASSERT_EQ(::chmod(QFile::encodeName(root_).constData(), 0755), 0);
        ASSERT_TRUE(QFile::copy(TV_REFUSED_PROBE, root_ + "/bin/refused_library_probe"));
        for (const char* name : {"libAddonry.so", "libtvInterfaces.so", "libtvTrustedLibrary.so", "libtvBase.so",
                                 "libTVK310Host.so", "libtvFtd.so"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(TV_BUILD_LIBRARIES "/") + name, lib + "/" + name)) << name;
        for (const char* name : {"Mantlet.so", "VantrixHw_Tarvic.so", "Cadenzo.so", "NuvelGuiExtensions.so",
                                 "Renovo_Tarvic.so", "TarvicFirmware.so"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(TV_BUILD_PLUGINS "/") + name, lib + "/plugins/" + name)) << name;
        usbLibrary_ = lib + "/libtvFtd.so";
        cardApiLibrary_ = lib + "/libtvBase.so";
    }

    // The library others can write: the D2XX library, or the card API library itself.
    void openToOthers(const QString& library)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(library).constData(), 0666), 0);
    }
    static QString refused(const QString& library)
    {
        return library + ": not loaded, " + library + " is writable by group or others (mode 0666)";
    }

    QList<Line> run(const QStringList& arguments, QStringList* other = nullptr)
    {
        QProcess probe;
        probe.start(root_ + "/bin/refused_library_probe", arguments);
        // The whole probe program: a hang ends at the test program's own limit first.
        EXPECT_TRUE(probe.waitForFinished(tvtest::guardMs(std::chrono::minutes(10)))) << "the probe did not end";
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        QList<Line> lines;
        for (const QString& text : QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            const QStringList fields = text.split('\t');
            if (fields.size() == 4 && fields[0] == "log")
                lines.append({fields[1], fields[2], fields[3].toInt()});
            else if (other != nullptr)
                other->append(text);
        }
        return lines;
    }

    // The card library's words for the USB cards, as the programs' user now reads them.
    QString unreachable() const
    {
        return "USB cards cannot be reached: no D2XX library (" + refused(usbLibrary_) + ")";
    }

    static QStringList told(const QList<Line>& lines, const QString& source, int type)
    {
        QStringList messages;
        for (const Line& line : lines)
            if (line.source == source && line.type == type)
                messages << line.message;
        return messages;
    }

    QTemporaryDir tree_;
    QString root_;
    QString usbLibrary_;
    QString cardApiLibrary_;
};

TEST_F(RefusedLibrary, TheAnalysersCardPlugInTellsWhyTheUsbCardIsMissing)
{
    openToOthers(usbLibrary_);
    const QList<Line> lines = run({"analyser", "Tarvic USB 200001"});
    // Once when it lists the cards, however often it lists them.
    EXPECT_EQ(told(lines, "Tarvic Plugin", 3), QStringList{unreachable()});
    // And in place of the bare "Unknown Tarvic id." when the configured card is opened.
    const QStringList opened = told(lines, "Tarvic USB 200001", 3);
    ASSERT_EQ(opened.size(), 1) << opened.join('\n').toStdString();
    EXPECT_TRUE(opened[0].startsWith("could not open Hardware 0x")) << opened[0].toStdString();
    EXPECT_TRUE(opened[0].endsWith(" : Unknown Tarvic id. " + unreachable())) << opened[0].toStdString();
}

TEST_F(RefusedLibrary, TheUpdatersCardPlugInTellsWhyTheUsbCardIsMissing)
{
    openToOthers(usbLibrary_);
    QStringList other;
    const QList<Line> lines = run({"updater"}, &other);
    EXPECT_EQ(told(lines, "Tarvic", 3), QStringList{unreachable()});
    EXPECT_EQ(other, QStringList{"listed 1"}) << "the PCI-family card";
}

// The card API library itself refused: no card at all, and both plug-ins say why.
TEST_F(RefusedLibrary, BothCardPlugInsTellWhyTheCardApiLibraryIsNotLoaded)
{
    openToOthers(cardApiLibrary_);
    QStringList other;
    EXPECT_EQ(told(run({"analyser", "Tarvic USB 200001"}, &other), "Tarvic Plugin", 3),
              QStringList{refused(cardApiLibrary_)});
    EXPECT_EQ(other, QStringList{"no hardware"});
    other.clear();
    const QList<Line> lines = run({"updater"}, &other);
    EXPECT_EQ(told(lines, "Tarvic", 2), QStringList{"tvBase.dll not found. Plugin is not operational"});
    EXPECT_EQ(told(lines, "Tarvic", 3), QStringList{refused(cardApiLibrary_)});
    EXPECT_EQ(other, QStringList{"listed 0"});
}

} // namespace

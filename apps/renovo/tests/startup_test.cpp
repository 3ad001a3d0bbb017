// Start-up and end of the update program, one process per case: each run has a configuration
// folder of its own and answers the terms dialog as the case says (startup_probe.cpp).
#include "apps/renovo/tests/RenovoTestSupport.h"

#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>

namespace {

using renovotest::ProbeRun;

// What the configuration file holds before a run. None writes no file; the last two replace the
// usual search path with a folder that has no update plug-ins.
enum class Config { None, SectionWithout, SectionWith, Unparsable, NoSection, EmptyPluginFolder, LogViewOnly };
// What a run must leave behind: a file with the program's section, no file, or the bytes that were
// there before.
enum class File { Written, Absent, Unchanged };

// One run's folders: the configuration home and the plug-in folder with Alpha, Beta and the log view.
class StartupRun {
public:
    // The checks are EXPECT because GoogleTest's ASSERT macros return from the function, which a
    // constructor does not allow.
    StartupRun()
    {
        EXPECT_TRUE(home_.isValid());
        EXPECT_TRUE(renovotest::copyFixtures({"update_alpha.so", "update_beta.so", "log_view.so"}, plugins()));
        EXPECT_TRUE(renovotest::copyFixtures({"log_view.so"}, logViewFolder()));
        // The folder has to exist, so that the case tests a folder without plug-ins and not a
        // missing one.
        QDir().mkpath(emptyFolder());
    }
    QString plugins() const { return home_.path() + "/plugins"; }
    QString emptyFolder() const { return home_.path() + "/empty"; }
    QString logViewFolder() const { return home_.path() + "/log-view-only"; }
    QString configFile() const { return home_.path() + "/config/tarvic/Renovo.cfg"; }

    // The configuration file of a case, naming the fixture folder as the only search directory.
    std::optional<QByteArray> contentOf(Config config) const
    {
        const QByteArray paths = "<PluginPathList><PluginPath>" + QFile::encodeName(plugins()) +
                                 "</PluginPath></PluginPathList>";
        const QByteArray section = "<FirmwareFile path=\"/fw/old.fwf\"/><IpAddress ip=\"10.0.0.7\"/>"
                                   "<Developermode dev=\"0\"/>";
        // Every value but None gives content, so callers that pass another one may dereference the
        // result directly.
        switch (config) {
        case Config::None: return std::nullopt;
        case Config::SectionWithout:
            return "<Renovo_config_file>" + paths + "<Renovo>" + section + "</Renovo></Renovo_config_file>\n";
        case Config::SectionWith:
            // Differs from SectionWithout in two ways: the log view's own settings, with a width
            // of 321 to find again later, and the LicenseShowed element that stands for an earlier
            // agreement.
            return "<Renovo_config_file>" + paths + "<Renovo><DiarexConfig><Column width=\"321\"/></DiarexConfig>" +
                   section + "<LicenseShowed/></Renovo></Renovo_config_file>\n";
        // The root element is not closed, so the document does not parse. The LicenseShowed inside
        // must not count as an agreement: the Unparsable cases still expect one dialog.
        case Config::Unparsable: return "<Renovo_config_file><Renovo><LicenseShowed/></Renovo>\n";
        // Parses and names the plug-in folder, but has no Renovo element, so there is neither a
        // stored section nor an agreement.
        case Config::NoSection: return "<Renovo_config_file>" + paths + "<Other/></Renovo_config_file>\n";
        case Config::EmptyPluginFolder:
        case Config::LogViewOnly:
            // Both carry LicenseShowed, so these runs go to the window without a terms dialog.
            return "<Renovo_config_file><PluginPathList><PluginPath>" +
                   QFile::encodeName(config == Config::LogViewOnly ? logViewFolder() : emptyFolder()) +
                   "</PluginPath></PluginPathList><Renovo><LicenseShowed/></Renovo></Renovo_config_file>\n";
        }
        return std::nullopt;
    }
    void write(const QByteArray& content) const
    {
        // A new home has no configuration folder yet, and opening a file for writing does not
        // create one.
        QDir().mkpath(QFileInfo(configFile()).absolutePath());
        QFile file(configFile());
        // A failure here ends write() alone; the calling test is marked as failed but goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    std::optional<QByteArray> read() const
    {
        QFile file(configFile());
        // An absent file gives nullopt, which keeps it apart from an empty one; File::Absent
        // relies on that.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    ProbeRun run(const char* answer) const
    {
        // The plug-in folder is passed as the probe's initial search path, which serves the cases
        // whose configuration names none. The last argument is the folder that configFile() lies
        // below, so test and probe work on the same file.
        return renovotest::runProbe(QStringLiteral(TV_RENOVO_PROBE), {QString::fromLatin1(answer), plugins()},
                                    home_.path() + "/config");
    }

private:
    // Deletes the folders with the object, so paths taken from a StartupRun are good only while it
    // lives. Several runs on one object share the configuration file.
    QTemporaryDir home_;
};

// One row of the table: the starting file and the answer, then the expected number of dialogs,
// their comma-joined origins, whether the window shows, and the state of the file afterwards.
struct StartupCase {
    const char* name;
    Config config;
    const char* answer;
    int dialogs;
    const char* steps;
    bool window;
    File file;
};

class StartupTest : public ::testing::TestWithParam<StartupCase> {};

// Gives a null element both when the file does not parse and when it has no Renovo child of the
// root.
QDomElement section(const QByteArray& file)
{
    QDomDocument document;
    if (!document.setContent(file))
        return {};
    return document.documentElement().firstChildElement("Renovo");
}

// Lists direct children in document order, so comparing the list also catches a wrong order, a
// duplicate or an extra element. A null element gives an empty list.
QStringList childTags(const QDomElement& element)
{
    QStringList tags;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        tags << child.tagName();
    return tags;
}

// For example, SectionWithoutAgreementDecline expects one dialog with the step "section", no
// window, exit code 0, no "3 hardware found" message and a file with the same bytes as before.
TEST_P(StartupTest, AsksForTheTermsAtMostOnceAndShowsTheWindowOnlyAfterAnAgreement)
{
    const StartupCase& c = GetParam();
    StartupRun folders;
    const std::optional<QByteArray> before = folders.contentOf(c.config);
    if (before)
        folders.write(*before);

    const ProbeRun run = folders.run(c.answer);
    // Stops here when the probe did not finish, since the values below would then say nothing
    // about start-up.
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    const auto& v = run.values;
    EXPECT_EQ(v["dialogs"].toInt(), c.dialogs);
    EXPECT_EQ(v["steps"], c.steps);
    EXPECT_EQ(v["window"], c.window ? "1" : "0");
    // The loop's code when the window ran, else 0.
    EXPECT_EQ(v["exit"], c.window ? "23" : "0");
    // Start-up's own dialog runs the browser's first refresh in its loop, also before a decline.
    const bool askedAtStartup = QString(c.steps) == "startup";
    EXPECT_EQ(v["refreshInDialog"], askedAtStartup ? "1" : "0");
    const QString messages = v["messages"];
    // Only the beginning is compared, because what follows depends on the case. It holds after a
    // decline too: the plug-ins are loaded before the answer counts.
    EXPECT_TRUE(messages.startsWith("1|Renovo|Loading Hardware Plugins ; 1|Renovo|Loading Hardware Plugin "
                                    "'Alpha (1.0.2.3)' ; 1|Renovo|Loading Hardware Plugin 'Beta (1.0.2.3)'"))
        << messages.toStdString();
    // The count is expected where the browser's first refresh ran, in the window or in start-up's
    // dialog. A dialog shown while the section is restored and then declined leaves neither, so
    // the message must be missing.
    EXPECT_EQ(messages.contains("1|Renovo|3 hardware found"), c.window || askedAtStartup) << messages.toStdString();
    if (c.window) {
        EXPECT_EQ(v["rows"], "3");
        EXPECT_EQ(v["page"], "Alpha 1");
        EXPECT_EQ(v["logDock"], "fixtureLogWidget");
    }

    const std::optional<QByteArray> after = folders.read();
    switch (c.file) {
    case File::Absent: EXPECT_FALSE(after.has_value()); break;
    // Compares whole contents, so even a save that only changed the formatting would fail.
    case File::Unchanged: EXPECT_EQ(after, before); break;
    case File::Written: {
        ASSERT_TRUE(after.has_value());
        const QDomElement saved = section(*after);
        ASSERT_FALSE(saved.isNull()) << after->toStdString();
        const bool hadSection = c.config == Config::SectionWith || c.config == Config::SectionWithout;
        // Developermode is expected only where the starting section had it. DiarexConfig and
        // LicenseShowed are expected in both lists, although SectionWithout starts with neither.
        const QStringList tags = hadSection ? QStringList{"DiarexConfig", "FirmwareFile", "IpAddress",
                                                          "Developermode", "LicenseShowed"}
                                            : QStringList{"DiarexConfig", "FirmwareFile", "IpAddress",
                                                          "LicenseShowed"};
        EXPECT_EQ(childTags(saved), tags);
        // A missing attribute also reads as an empty string; that the element itself exists is
        // settled by the tag list above.
        EXPECT_EQ(saved.firstChildElement("FirmwareFile").attribute("path"), hadSection ? "/fw/old.fwf" : "");
        EXPECT_EQ(saved.firstChildElement("IpAddress").attribute("ip"), hadSection ? "10.0.0.7" : "");
        if (hadSection) {
            // Starts as 0 in contentOf() and is expected as 1, unlike the path and the address,
            // which must come back as they were.
            EXPECT_EQ(saved.firstChildElement("Developermode").attribute("dev"), "1");
        }
        const QString width = saved.firstChildElement("DiarexConfig").firstChildElement("Column").attribute("width");
        // 321 can come only from the SectionWith file. SectionWithout has a section but no Column
        // in it, so it expects 100 like the cases that start fresh.
        EXPECT_EQ(width, c.config == Config::SectionWith ? "321" : "100") << "the log view's own settings";
        break;
    }
    }
}

// Decline and escape expect the same outcome in each configuration. With a stored agreement no
// dialog shows, so the three answers make no difference. The names become part of the test names
// and must therefore be unique, with letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Configurations, StartupTest,
    ::testing::Values(
        StartupCase{"NoFileAgree", Config::None, "agree", 1, "startup", true, File::Written},
        StartupCase{"NoFileDecline", Config::None, "decline", 1, "startup", false, File::Absent},
        StartupCase{"NoFileEscape", Config::None, "escape", 1, "startup", false, File::Absent},
        StartupCase{"SectionWithoutAgreementAgree", Config::SectionWithout, "agree", 1, "section", true, File::Written},
        StartupCase{"SectionWithoutAgreementDecline", Config::SectionWithout, "decline", 1, "section", false,
                    File::Unchanged},
        StartupCase{"SectionWithoutAgreementEscape", Config::SectionWithout, "escape", 1, "section", false,
                    File::Unchanged},
        StartupCase{"SectionWithAgreementAgree", Config::SectionWith, "agree", 0, "", true, File::Written},
        StartupCase{"SectionWithAgreementDecline", Config::SectionWith, "decline", 0, "", true, File::Written},
        StartupCase{"SectionWithAgreementEscape", Config::SectionWith, "escape", 0, "", true, File::Written},
        StartupCase{"UnparsableAgree", Config::Unparsable, "agree", 1, "startup", true, File::Written},
        StartupCase{"UnparsableDecline", Config::Unparsable, "decline", 1, "startup", false, File::Unchanged},
        StartupCase{"UnparsableEscape", Config::Unparsable, "escape", 1, "startup", false, File::Unchanged},
        StartupCase{"NoProgramSectionAgree", Config::NoSection, "agree", 1, "startup", true, File::Written},
        StartupCase{"NoProgramSectionDecline", Config::NoSection, "decline", 1, "startup", false, File::Unchanged},
        StartupCase{"NoProgramSectionEscape", Config::NoSection, "escape", 1, "startup", false, File::Unchanged}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

// The signals of a shutdown, of Ctrl+C and of a closed terminal end the program as the close of its
// window does: exit code 0 and the configuration saved.
TEST(Startup, ASignalEndsTheProgramAndItsConfigurationIsSaved)
{
    // Each signal gets folders of its own, so a file saved in one round cannot satisfy the next.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        StartupRun folders;
        folders.write(*folders.contentOf(Config::SectionWith));
        qputenv("RENOVO_PROBE_SIGNAL", QByteArray::number(signal));
        const ProbeRun run = folders.run("agree");
        // Unset before the first ASSERT, which would leave the test early and let the signal reach
        // the probes of later tests.
        qunsetenv("RENOVO_PROBE_SIGNAL");
        ASSERT_TRUE(run.finished) << run.errors.toStdString();
        EXPECT_EQ(run.values["window"], "1");
        // The probe raises the signal in place of its exit(23), so 0 shows that the program ended
        // its loop by itself.
        EXPECT_EQ(run.values["exit"], "0");
        const std::optional<QByteArray> after = folders.read();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(childTags(section(*after)),
                  QStringList({"DiarexConfig", "FirmwareFile", "IpAddress", "Developermode", "LicenseShowed"}));
    }
}

// An agreement is kept: the next start asks no more.
TEST(Startup, AgreementOnTheFirstStartIsNotAskedForAgain)
{
    StartupRun folders;
    const ProbeRun first = folders.run("agree");
    ASSERT_TRUE(first.finished) << first.errors.toStdString();
    ASSERT_EQ(first.values["dialogs"], "1");
    // Uses the same folders again, but would decline: if the dialog did come back, the window
    // would be missing as well.
    const ProbeRun second = folders.run("decline");
    ASSERT_TRUE(second.finished) << second.errors.toStdString();
    EXPECT_EQ(second.values["dialogs"], "0");
    EXPECT_EQ(second.values["window"], "1");
}

TEST(Startup, FillsTheTermsAndTheAboutBoxFromTheProgramsResources)
{
    StartupRun folders;
    // No window is needed, as the probe prints these texts after the program's run has returned,
    // whatever the answer was.
    const ProbeRun run = folders.run("escape");
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    // One Latin-1 line, its line end read as text (the probe writes it as "\n").
    EXPECT_EQ(run.values["copyright"], QString::fromUtf8("© 2009-2024 Tarvic Systems. All rights reserved.\\n"));
    EXPECT_EQ(run.values["aboutCopyright"], run.values["copyright"]);
    EXPECT_EQ(run.values["version"], "1.9.2.0");
    // Latin-1 has no euro sign, so terms decoded as Latin-1 would fail this check.
    EXPECT_EQ(run.values["termsHaveEuro"], "1");
}

TEST(Startup, WithoutUpdatePluginsTheWindowAndTheLogSaySo)
{
    // Each row pairs a search folder with the expected content of the log dock and the full list
    // of recorded messages.
    const struct {
        Config config;
        const char* logDock;
        const char* messages;
    } cases[] = {
        {Config::LogViewOnly, "fixtureLogWidget",
         "1|Renovo|Loading Hardware Plugins ; 3|Renovo|No hardware plugins found! ; 1|Renovo|0 hardware found"},
        // Without a log view the program still starts, and its messages go nowhere.
        {Config::EmptyPluginFolder, "no Log plugin found", ""},
    };
    for (const auto& c : cases) {
        StartupRun folders;
        folders.write(*folders.contentOf(c.config));
        const ProbeRun run = folders.run("agree");
        ASSERT_TRUE(run.finished) << run.errors.toStdString();
        EXPECT_EQ(run.values["dialogs"], "0");
        EXPECT_EQ(run.values["window"], "1");
        EXPECT_EQ(run.values["rows"], "0");
        EXPECT_EQ(run.values["page"], "no hardware selected");
        EXPECT_EQ(run.values["logDock"], c.logDock);
        // The whole text is compared, not just its beginning, so an additional message fails the
        // case too.
        EXPECT_EQ(run.values["messages"], c.messages);
        EXPECT_EQ(run.values["exit"], "23");
    }
}

// A plug-in folder or a plug-in that somebody else can change is not loaded, and the log view, or
// without one the log dock below "no Log plugin found", says so with the path and the reason.
TEST(Startup, ARefusedPluginFolderOrPluginIsToldWithTheReason)
{
    StartupRun folders;
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());

    // The folder of every plug-in, the log view's among them, open to others.
    const QString open = shared.path() + "/open";
    // The log view lies in the refused folder as well, so it cannot load and the reason has to
    // appear in the dock's label.
    ASSERT_TRUE(renovotest::copyFixtures({"update_alpha.so", "log_view.so"}, open));
    // Adds the two write bits to what the folder has: 0755 becomes the 0777 that the expected text
    // names.
    ASSERT_TRUE(QFile::setPermissions(open, QFile::permissions(open) | QFile::WriteGroup | QFile::WriteOther));
    // The path stands twice: first the folder that was skipped, then the item whose mode is the
    // reason, which here is the same folder.
    const QString folderRefused = open + ": not searched, " + open + " is writable by group or others (mode 0777)";
    folders.write("<Renovo_config_file><PluginPathList><PluginPath>" + QFile::encodeName(open)
                  + "</PluginPath></PluginPathList><Renovo><LicenseShowed/></Renovo></Renovo_config_file>\n");
    ProbeRun run = folders.run("agree");
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_EQ(run.values["window"], "1");
    EXPECT_EQ(run.values["rows"], "0");
    // The probe writes a line end as "\\n".
    EXPECT_EQ(run.values["logDock"].toStdString(), ("no Log plugin found\\nAddonry: " + folderRefused).toStdString());

    // The log view's folder closed, the update plug-in in it open to others.
    const QFile::Permissions closed = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // These bits are 0755, so the folder is searched again and the log view in it can load.
    ASSERT_TRUE(QFile::setPermissions(open, closed));
    const QString plugin = open + "/update_alpha.so";
    // 0755 with write access for others is 0757, the mode in the expected text. Only this file is
    // open, so the refusal concerns the plug-in and not its folder.
    ASSERT_TRUE(QFile::setPermissions(plugin, closed | QFile::WriteOther));
    const QString pluginRefused = plugin + ": not loaded, " + plugin + " is writable by group or others (mode 0757)";
    // The configuration is not written again: this run reads what the first one left, which must
    // still name the folder for the refusal to be told.
    run = folders.run("agree");
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_EQ(run.values["logDock"], "fixtureLogWidget");
    const QStringList messages = run.values["messages"].split(" ; ");
    // Counts entries equal to the whole text, so a refusal told twice fails as well.
    EXPECT_EQ(messages.count("2|Addonry|" + pluginRefused), 1) << run.values["messages"].toStdString();
    EXPECT_TRUE(messages.contains("3|Renovo|No hardware plugins found!")) << run.values["messages"].toStdString();
}

// A configuration file that does not parse is told in the log view with its line and column
// first, and kept whole beside before the end's save replaces it.
TEST(Startup, AnUnparsableConfigurationIsToldAndKeptWhole)
{
    StartupRun folders;
    const QByteArray broken = *folders.contentOf(Config::Unparsable);
    folders.write(broken);
    // The answer has to be "agree": after a decline an unparsable file stays as it is, and there
    // would be no save to check.
    const ProbeRun run = folders.run("agree");
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    const QStringList messages = run.values["messages"].split(" ; ");
    // Picks the messages by their source and accepts any leading digit; the patterns below then
    // fix that digit for each.
    const QStringList told = messages.filter(QRegularExpression("^\\d\\|Configuration\\|"));
    // With exactly two entries, first() and last() below are different messages and both exist.
    ASSERT_EQ(told.size(), 2) << run.values["messages"].toStdString();
    // The pattern must cover the whole message. Line and column may be any number, and the path is
    // escaped because its dots would otherwise match any character.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                       "3\\|Configuration\\|Line \\d+, column \\d+: .+ The configuration file "
                                       + QRegularExpression::escape(folders.configFile()) + " could not be read\\."))
                    .match(told.first())
                    .hasMatch())
        << told.first().toStdString();
    // The group captures the path the file was moved to, which the test then opens, so the message
    // must name the real place.
    const QRegularExpressionMatch match =
        QRegularExpression(QRegularExpression::anchoredPattern(
                               "2\\|Configuration\\|The file is kept: a save moves it to (.+) first\\. .*"))
            .match(told.last());
    ASSERT_TRUE(match.hasMatch()) << told.last().toStdString();
    QFile kept(match.captured(1));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << match.captured(1).toStdString();
    EXPECT_EQ(kept.readAll(), broken);
    const std::optional<QByteArray> after = folders.read();
    ASSERT_TRUE(after.has_value());
    // section() gives null for the broken text, so this also shows that a file that parses has
    // taken its place.
    EXPECT_FALSE(section(*after).isNull()) << "the program's own file";
}

} // namespace

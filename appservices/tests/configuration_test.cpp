#include "addonry/Addonry.h"
#include "addonry/xml/XmlBounds.h"
#include "appservices/Configuration.h"
#include "interfaces/iSerialize.h"
#include "addonry/tests/HeapBytes.h"
#include "addonry/tests/QtTestApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// A section that writes one attribute and one child, and notes what it reads back.
class Section : public iSerialize {
public:
    explicit Section(QString value = {}) : value_(std::move(value)) {}
    void save(QDomNode& node) override
    {
        QDomElement element = node.toElement();
        element.setAttribute("value", value_);
        QDomElement child = node.ownerDocument().createElement("child");
        child.appendChild(node.ownerDocument().createTextNode(value_));
        element.appendChild(child);
        ++saved;
    }
    void load(const QDomNode& node) override { loaded.push_back(node.toElement().attribute("value")); }

    int saved = 0;
    std::vector<QString> loaded;

private:
    QString value_;
};

// Sections stay registered for the life of the process, so they live as long.
Section& newSection(const QString& value = {})
{
    static std::vector<std::unique_ptr<Section>> sections;
    sections.push_back(std::make_unique<Section>(value));
    return *sections.back();
}

QStringList pathTexts()
{
    QStringList result;
    for (const QDir& dir : Addonry::getInstance()->getPathList())
        result << dir.path();
    return result;
}

// One message the configuration handed to its sink.
struct Told {
    QString source;
    QString message;
    int type;
};

// Each test has a configuration folder of its own and leaves the search directories as it found
// them; what the configuration tells is recorded in `told`. The service is the process's one
// object: sections registered stay registered, so each test registers under keys of its own.
class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path()));
        saved_ = Addonry::getInstance()->getPathList();
        Addonry::getInstance()->resetPathList();
        defaults_ = pathTexts();
        config()->setConfigName("VantrixV2");
        config()->setMessageSink([this](const QString& source, const QString& message, int type) {
            told.append({source, message, type});
        });
    }
    void TearDown() override
    {
        for (const auto& [key, section] : registered_)
            config()->unregisterSerializeIf(key, section);
        config()->setMessageSink({});
        config()->setFileChooser({});
        Addonry::getInstance()->setPluginPath(saved_);
    }
    static Configuration* config() { return Configuration::Instance(); }
    // Registers `section` under `key` until the test ends, so that the test runs again as it ran.
    void registerForTheTest(const QString& key, iSerialize& section)
    {
        config()->registerSerializeIf(key, &section);
        registered_.emplace_back(key, &section);
    }
    static void setPaths(const QStringList& paths)
    {
        QList<QDir> dirs;
        for (const QString& path : paths)
            dirs << QDir(path);
        Addonry::getInstance()->setPluginPath(dirs);
    }
    QString write(const QString& name, const QByteArray& content)
    {
        const QString path = home_.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The names of the copies kept beside the default file, "VantrixV2.cfg.unreadable-...".
    QStringList keptCopies() const
    {
        return QDir(home_.path() + "/tarvic")
            .entryList({QFileInfo(config()->getFilePath()).fileName() + ".unreadable-*"},
                       QDir::AllEntries | QDir::System | QDir::Hidden);
    }

    QTemporaryDir home_;
    QList<QDir> saved_;
    QStringList defaults_;
    std::vector<std::pair<QString, iSerialize*>> registered_;
    QList<Told> told;
};

// First in the program: no file has been read yet.
TEST_F(ConfigurationTest, NamesTheFileAndTheRoot)
{
    EXPECT_FALSE(config()->getCfgFileExisted());
    EXPECT_EQ(config()->getConfigName(), "VantrixV2_config_file");
    EXPECT_EQ(config()->getFilePath(), home_.path() + "/tarvic/VantrixV2.cfg");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(config()->getFilePath(), QDir::homePath() + "/.config/tarvic/VantrixV2.cfg");
}

TEST_F(ConfigurationTest, SavesPathsStyleAndSectionsInKeyOrder)
{
    Section& b = newSection("bee");
    Section& a = newSection("ay");
    config()->registerSerializeIf("save-b", &b);
    config()->registerSerializeIf("save-A", &a);
    setPaths({".", "../plugins"});
    Addonry::getInstance()->setStyle("Windows");

    const QString path = config()->save("default");
    ASSERT_EQ(path, config()->getFilePath());
    EXPECT_EQ(QFileInfo(home_.path() + "/tarvic").permissions() & 0x0077, 0) << "private to the user";

    QDomDocument document;
    ASSERT_TRUE(document.setContent(read(path)));
    EXPECT_EQ(document.doctype().name(), "VantrixV2_config_file");
    const QDomElement root = document.documentElement();
    EXPECT_EQ(root.tagName(), "VantrixV2_config_file");
    QStringList children;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        children << e.tagName();
    // Sections of other tests are registered too; ours keep ascending key order.
    ASSERT_GE(children.size(), 4);
    EXPECT_EQ(children.mid(0, 2), (QStringList{"PluginPathList", "ApplicationStyle"}));
    EXPECT_LT(children.indexOf("save-A"), children.indexOf("save-b"));
    QStringList paths;
    for (QDomElement p = root.firstChildElement("PluginPathList").firstChildElement(); !p.isNull();
         p = p.nextSiblingElement())
        paths << p.tagName() + "=" + p.text();
    EXPECT_EQ(paths, (QStringList{"PluginPath=.", "PluginPath=../plugins"}));
    const QDomElement style = root.firstChildElement("ApplicationStyle");
    EXPECT_EQ(style.firstChildElement().tagName(), "style");
    EXPECT_EQ(style.text(), "Windows");
    EXPECT_EQ(root.firstChildElement("save-A").attribute("value"), "ay");
    EXPECT_EQ(root.firstChildElement("save-b").firstChildElement("child").text(), "bee");
    EXPECT_FALSE(read(path).startsWith("<?xml"));
    EXPECT_TRUE(read(path).contains("\n <PluginPathList>\n  <PluginPath>.</PluginPath>")) << "one space per level";
}

// The standard folders are saved as such, so a folder that was missing when the list was made
// (a plug-in folder moved aside) is looked for again at the next start; a list of the user's own
// is saved as it is.
TEST_F(ConfigurationTest, TheStandardFoldersAreSavedAsAnEmptyList)
{
    Addonry::getInstance()->resetPathList();
    EXPECT_EQ(config()->save("default"), config()->getFilePath());
    QDomDocument document;
    ASSERT_TRUE(document.setContent(read(config()->getFilePath())));
    const QDomElement list = document.documentElement().firstChildElement("PluginPathList");
    EXPECT_FALSE(list.isNull());
    EXPECT_TRUE(list.firstChildElement().isNull());
    setPaths({"/elsewhere"});
    EXPECT_EQ(config()->load("default"), config()->getFilePath());
    EXPECT_EQ(pathTexts(), defaults_);

    setPaths(defaults_ + QStringList{"/mine"});
    EXPECT_EQ(config()->save("default"), config()->getFilePath());
    setPaths({"/elsewhere"});
    EXPECT_EQ(config()->load("default"), config()->getFilePath());
    EXPECT_EQ(pathTexts(), defaults_ + QStringList{"/mine"});
}

TEST_F(ConfigurationTest, DefaultLoadAppliesPathsStyleAndSections)
{
    Section& section = newSection("from file");
    config()->registerSerializeIf("apply", &section);
    setPaths({"/one", "two"});
    Addonry::getInstance()->setStyle("Windows");
    ASSERT_FALSE(config()->save("default").isEmpty());

    setPaths({"/other"});
    Addonry::getInstance()->setStyle("Fusion");
    section.loaded.clear();
    EXPECT_EQ(config()->load("default"), config()->getFilePath());
    EXPECT_EQ(pathTexts(), (QStringList{"/one", "two"}));
    EXPECT_EQ(Addonry::getInstance()->getStyle(), "Windows");
    EXPECT_EQ(section.loaded, std::vector<QString>{"from file"});
    EXPECT_TRUE(config()->getCfgFileExisted());
}

TEST_F(ConfigurationTest, NamedFileRestoresSectionsOnly)
{
    Section& section = newSection("named");
    config()->registerSerializeIf("named", &section);
    setPaths({"/saved"});
    Addonry::getInstance()->setStyle("Windows");
    const QString path = config()->save(home_.path() + "/named.cfg");
    ASSERT_EQ(path, home_.path() + "/named.cfg");

    setPaths({"/current"});
    Addonry::getInstance()->setStyle("Fusion");
    section.loaded.clear();
    EXPECT_EQ(config()->load(path), path);
    EXPECT_EQ(pathTexts(), QStringList{"/current"});
    EXPECT_EQ(Addonry::getInstance()->getStyle(), "Fusion");
    EXPECT_EQ(section.loaded, std::vector<QString>{"named"});
}

// A file read again is read as it is now: a file written in between, or one that failed to read
// in between, whether or not the read before it built a document that could be taken.
TEST_F(ConfigurationTest, AFileReadAgainIsReadAsItIsNow)
{
    Section& section = newSection();
    registerForTheTest("again", section);
    const auto file = [](const char* value) {
        return QByteArray("<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file><again value=\"") + value
             + "\"/></VantrixV2_config_file>";
    };
    const QString path = write("again.cfg", file("one"));
    EXPECT_EQ(config()->load(path), path);
    EXPECT_EQ(config()->load(path), path);
    write("again.cfg", file("two")); // as long as before
    EXPECT_EQ(config()->load(path), path);
    write("again.cfg", "<VantrixV2_config_file>");
    EXPECT_TRUE(config()->load(path).isEmpty());
    write("again.cfg", file("two"));
    EXPECT_EQ(config()->load(path), path);
    EXPECT_EQ(section.loaded, (std::vector<QString>{"one", "one", "two", "two"}));
}

// A file read again before the event loop's next pass, with the same bytes, is not parsed again:
// a start reads its file twice in a row (its search directories and style, then its sections), and
// the largest file takes seconds to parse. A read after the next pass, of other bytes, or after a
// load that handed a section its node, parses.
TEST_F(ConfigurationTest, AFileReadAgainInOnePassIsParsedOnce)
{
    Section& section = newSection();
    enum Step { Read, Load, NextPass, WriteOther, WriteBroken, Register };
    const auto file = [](const char* value) {
        return QByteArray("<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file><PluginPathList/><onePass value=\"")
             + value + "\"/></VantrixV2_config_file>";
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        int parses;
    } cases[] = {
        {"loaded twice, with no section of it registered", {Load, Load}, 1},
        {"loaded, its section registered, loaded: a start", {Load, Register, Load}, 1},
        {"loaded with its section, then read", {Register, Load, Read}, 2},
        {"read, then loaded", {Read, Load}, 1},
        {"read three times", {Read, Read, Read}, 1},
        {"read, the event loop's next pass, read", {Read, NextPass, Read}, 2},
        {"read, written anew as long as before, read", {Read, WriteOther, Read}, 2},
        {"not parsed, read again", {WriteBroken, Read, Read}, 2},
    };
    const QString path = home_.path() + "/onePass.cfg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config()->setConfigName("VantrixV2");
        write("onePass.cfg", file("one"));
        const int before = config()->parses();
        for (const Step step : c.steps) {
            switch (step) {
            case Read:
                config()->readFile(path);
                break;
            case Load:
                config()->load(path);
                break;
            case NextPass:
                QCoreApplication::processEvents();
                break;
            case WriteOther:
                write("onePass.cfg", file("two"));
                break;
            case WriteBroken:
                write("onePass.cfg", "<VantrixV2_config_file>");
                break;
            case Register:
                config()->registerSerializeIf("onePass", &section);
                break;
            }
        }
        config()->unregisterSerializeIf("onePass", &section);
        EXPECT_EQ(config()->parses() - before, c.parses);
    }
}

// A section only reads its node (iSerialize::load), and const does not keep it from changing the
// document (here through toElement()): a read after it, in the same pass of the event loop, reads
// the file, not what the section made of it.
TEST_F(ConfigurationTest, WhatASectionChangesInItsNodeReachesNoLaterRead)
{
    class Changing : public iSerialize {
    public:
        void save(QDomNode&) override {}
        void load(const QDomNode& node) override
        {
            loaded.push_back(node.toElement().attribute("value"));
            node.toElement().setAttribute("value", "changed");
        }
        std::vector<QString> loaded;
    };
    Changing section;
    registerForTheTest("changing", section);
    const QString path =
        write("changing.cfg", "<VantrixV2_config_file><changing value='file'/></VantrixV2_config_file>");
    EXPECT_EQ(config()->load(path), path);
    EXPECT_EQ(config()->load(path), path);
    EXPECT_EQ(section.loaded, (std::vector<QString>{"file", "file"}));
}

TEST_F(ConfigurationTest, EmptyOrMissingPathListRestoresTheDefaults)
{
    const QByteArray files[] = {
        "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file><PluginPathList/></VantrixV2_config_file>",
        "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file/>",
    };
    for (const QByteArray& content : files) {
        ASSERT_TRUE(QDir().mkpath(home_.path() + "/tarvic"));
        write("tarvic/VantrixV2.cfg", content);
        setPaths({"/edited"});
        EXPECT_EQ(config()->load("default"), config()->getFilePath());
        EXPECT_EQ(pathTexts(), defaults_) << content.constData();
    }
}

TEST_F(ConfigurationTest, UnreadableAndUnparsableFilesSelectTheFallbackStyle)
{
    Section& section = newSection("x");
    config()->registerSerializeIf("failure", &section);
    setPaths({"/kept"});

    Addonry::getInstance()->setStyle("Windows");
    EXPECT_EQ(config()->load(home_.path()), "") << "a folder does not open as a file";
    EXPECT_EQ(Addonry::getInstance()->getStyle(), "Fusion");

    Addonry::getInstance()->setStyle("Windows");
    const QString garbage = write("garbage.cfg", "<VantrixV2_config_file><failure value='y'>");
    EXPECT_EQ(config()->readFile(garbage), "");
    EXPECT_EQ(config()->load(garbage), "");
    EXPECT_EQ(Addonry::getInstance()->getStyle(), "Fusion");
    EXPECT_TRUE(config()->getCfgFileExisted()) << "the file opened";
    EXPECT_EQ(pathTexts(), QStringList{"/kept"});
    EXPECT_TRUE(section.loaded.empty());
    EXPECT_EQ(config()->save(home_.path() + "/no/such/folder/x.cfg"), "");
}

TEST_F(ConfigurationTest, FirstRegistrationWins)
{
    Section& first = newSection("first");
    Section& second = newSection("second");
    config()->registerSerializeIf("twice", &first);
    config()->registerSerializeIf("twice", &second);
    const QString path = config()->save(home_.path() + "/twice.cfg");
    EXPECT_EQ(first.saved, 1);
    EXPECT_EQ(second.saved, 0);
    config()->load(path);
    EXPECT_EQ(first.loaded, std::vector<QString>{"first"});
    EXPECT_TRUE(second.loaded.empty());
}

// Only the section that holds a key takes it away; after that the key is free again.
TEST_F(ConfigurationTest, UnregisterRemovesOnlyTheHolder)
{
    Section& holder = newSection("holder");
    Section& other = newSection("other");
    config()->registerSerializeIf("leaving", &holder);
    config()->unregisterSerializeIf("leaving", &other);
    config()->save(home_.path() + "/held.cfg");
    EXPECT_EQ(holder.saved, 1);

    config()->unregisterSerializeIf("leaving", &holder);
    const QString path = config()->save(home_.path() + "/left.cfg");
    EXPECT_EQ(holder.saved, 1);
    EXPECT_FALSE(read(path).contains("<leaving"));
    config()->load(path);
    EXPECT_TRUE(holder.loaded.empty());

    config()->registerSerializeIf("leaving", &other);
    config()->save(home_.path() + "/again.cfg");
    EXPECT_EQ(other.saved, 1);
}

TEST_F(ConfigurationTest, UnknownChildrenAreIgnoredAndNotWrittenAgain)
{
    Section& section = newSection("s");
    config()->registerSerializeIf("known", &section);
    const QString path = write("unknown.cfg", "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file>"
                                              "<stranger a='1'/><known value='k1'/><known value='k2'/>"
                                              "</VantrixV2_config_file>");
    EXPECT_EQ(config()->load(path), path);
    EXPECT_EQ(section.loaded, (std::vector<QString>{"k1", "k2"})) << "once per occurrence";
    const QString out = config()->save(home_.path() + "/out.cfg");
    EXPECT_FALSE(read(out).contains("stranger"));
}

TEST_F(ConfigurationTest, PluginPathInsideASectionIsNoSearchDirectory)
{
    ASSERT_TRUE(QDir().mkpath(home_.path() + "/tarvic"));
    write("tarvic/VantrixV2.cfg", "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file>"
                                  "<PluginPathList><PluginPath>/listed</PluginPath></PluginPathList>"
                                  "<someSection><PluginPath>/smuggled</PluginPath>"
                                  "<PluginPathList><PluginPath>/nested</PluginPath></PluginPathList></someSection>"
                                  "</VantrixV2_config_file>");
    EXPECT_FALSE(config()->load("default").isEmpty());
    EXPECT_EQ(pathTexts(), QStringList{"/listed"});

    write("tarvic/VantrixV2.cfg", "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file>"
                                  "<someSection><PluginPath>/smuggled</PluginPath></someSection>"
                                  "</VantrixV2_config_file>");
    EXPECT_FALSE(config()->load("default").isEmpty());
    EXPECT_EQ(pathTexts(), defaults_);
}

TEST_F(ConfigurationTest, StyleIsTheLastApplicationStyleAnywhere)
{
    ASSERT_TRUE(QDir().mkpath(home_.path() + "/tarvic"));
    write("tarvic/VantrixV2.cfg", "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file>"
                                  "<ApplicationStyle><style>Fusion</style></ApplicationStyle>"
                                  "<s><ApplicationStyle><style>Windows</style></ApplicationStyle></s>"
                                  "</VantrixV2_config_file>");
    Addonry::getInstance()->setStyle("Fusion");
    EXPECT_FALSE(config()->load("default").isEmpty());
    EXPECT_EQ(Addonry::getInstance()->getStyle(), "Windows");

    for (const char* stored : {"Cleanlooks", "Plastique", ""}) {
        write("tarvic/VantrixV2.cfg", QByteArray("<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file>"
                                                 "<ApplicationStyle><style>")
                                          + stored + "</style></ApplicationStyle></VantrixV2_config_file>");
        Addonry::getInstance()->setStyle("Windows");
        EXPECT_FALSE(config()->load("default").isEmpty());
        EXPECT_EQ(Addonry::getInstance()->getStyle(), "Fusion") << stored;
    }
}

TEST_F(ConfigurationTest, TextsOutsideAsciiReadBackAsWritten)
{
    const QString text = QString::fromUtf8("Grüße ✓ 日本");
    Section& section = newSection(text);
    config()->registerSerializeIf("unicode", &section);
    const QString folder = QString::fromUtf8("/opt/plügins/ñ");
    setPaths({folder});
    ASSERT_FALSE(config()->save("default").isEmpty());
    setPaths({"/x"});
    section.loaded.clear();
    EXPECT_FALSE(config()->load("default").isEmpty());
    EXPECT_EQ(pathTexts(), QStringList{folder});
    EXPECT_EQ(section.loaded, std::vector<QString>{text});
}

// `text` in `encoding`, with a byte order mark first when `mark`.
QByteArray Encoded(QStringConverter::Encoding encoding, const QString& text, bool mark = true)
{
    QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

// The units `values` as they stand in UTF-16 or UTF-32 of one byte order, whatever they are.
QByteArray Units(QStringConverter::Encoding encoding, std::initializer_list<char32_t> values)
{
    using E = QStringConverter::Encoding;
    const int width = encoding == E::Utf16LE || encoding == E::Utf16BE ? 2 : 4;
    const bool bigEndian = encoding == E::Utf16BE || encoding == E::Utf32BE;
    QByteArray bytes;
    for (const char32_t value : values) {
        for (int i = 0; i < width; ++i)
            bytes += char(value >> 8 * (bigEndian ? width - 1 - i : i));
    }
    return bytes;
}

// The reader's own encodings load as before: by a byte order mark, by the bytes of the first '<',
// by the declaration; a file at the bounds of nesting and attributes loads whole.
TEST_F(ConfigurationTest, FilesInEveryEncodingAndAtTheBoundsLoad)
{
    Section& section = newSection();
    registerForTheTest("encoded", section);
    const QString text = QString::fromUtf8("<VantrixV2_config_file><encoded value='Grüße ✓'/></VantrixV2_config_file>");
    const QString pair = QString::fromUtf8("<VantrixV2_config_file><encoded value='Grüße 😀'/></VantrixV2_config_file>");
    auto utf16 = [](const QString& s, bool bom) {
        QStringEncoder encoder(QStringConverter::Utf16LE,
                               bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        return QByteArray(encoder.encode(s));
    };
    // The root, the section, the levels between and the empty element at the deepest level.
    QString deep = "<VantrixV2_config_file><encoded value='deep'>";
    for (int level = 3; level < Configuration::kMaxDepth; ++level)
        deep += "<a>";
    deep += "<b";
    for (int i = 0; i < Configuration::kMaxAttributes; ++i)
        deep += QStringLiteral(" a%1=''").arg(i);
    deep += "/>";
    for (int level = 3; level < Configuration::kMaxDepth; ++level)
        deep += "</a>";
    deep += "</encoded></VantrixV2_config_file>";
    const struct {
        const char* what;
        QByteArray file;
        QString value;
    } cases[] = {
        {"UTF-8", text.toUtf8(), QString::fromUtf8("Grüße ✓")},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + text.toUtf8(), QString::fromUtf8("Grüße ✓")},
        {"UTF-16 with a byte order mark", utf16(text, true), QString::fromUtf8("Grüße ✓")},
        {"UTF-16 without", utf16(text, false), QString::fromUtf8("Grüße ✓")},
        {"UTF-16 with a pair of surrogates", utf16(pair, true), QString::fromUtf8("Grüße 😀")},
        {"UTF-32 with a byte order mark", Encoded(QStringConverter::Utf32BE, pair), QString::fromUtf8("Grüße 😀")},
        {"UTF-32 without", Encoded(QStringConverter::Utf32LE, pair, false), QString::fromUtf8("Grüße 😀")},
        {"UTF-8 with a byte order mark, declared", "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>" + text.toUtf8(),
         QString::fromUtf8("Grüße ✓")},
        {"UTF-16 with a byte order mark, declared as UTF-16",
         utf16("<?xml version='1.0' encoding='UTF-16'?>" + text, true), QString::fromUtf8("Grüße ✓")},
        {"UTF-16 with a byte order mark, declared as UTF-16LE",
         utf16("<?xml version='1.0' encoding='UTF-16LE'?>" + text, true), QString::fromUtf8("Grüße ✓")},
        {"Latin-1 declared", "<?xml version='1.0' encoding='ISO-8859-1'?><r><encoded value='\xE9'/></r>",
         QString::fromUtf8("é")},
        {"windows-1252 declared", "<?xml version=\"1.0\" encoding=\"windows-1252\" ?><r><encoded value='\x80'/></r>",
         QString::fromUtf8("€")},
        {"nested and wide to the bounds", deep.toUtf8(), "deep"},
    };
    for (const auto& c : cases) {
        const QString path = write("encoded.cfg", c.file);
        section.loaded.clear();
        EXPECT_EQ(config()->load(path), path) << c.what << ": " << config()->errorString().toStdString();
        EXPECT_EQ(section.loaded, std::vector<QString>{c.value}) << c.what;
    }
    EXPECT_TRUE(told.isEmpty());
}

// Bytes not valid in their encoding are refused with what they are, and the line and column of the
// first as the XML reader counts them: CR, LF and CR LF each end a line. In UTF-16 and UTF-32, which
// Qt's decoders pass without a word, a surrogate without its pair or a value past U+10FFFF (the
// document would hold '?' for it, and a save write it), and bytes left over at the end or a high
// surrogate last, a character cut off as in UTF-8.
TEST_F(ConfigurationTest, BytesNotValidInTheirEncodingAreRefusedWhereTheyStand)
{
    using E = QStringConverter::Encoding;
    const auto lines = [](const char* end) {
        return "<r>" + QByteArray(end) + " <a>" + end + "  <b c='\xE2(\xFF'/>" + end + " </a>" + end + "</r>" + end;
    };
    const struct {
        const char* what;
        QByteArray file;
        std::string why;
        int line;
        int column;
    } cases[] = {
        {"lines ending in LF", lines("\n"), "the byte 0xe2 is not valid UTF-8", 3, 9},
        {"lines ending in CR LF", lines("\r\n"), "the byte 0xe2 is not valid UTF-8", 3, 9},
        {"lines ending in CR", lines("\r"), "the byte 0xe2 is not valid UTF-8", 3, 9},
        {"LF then CR, two line ends", "<r>\n\r<b c='\xFF'/></r>", "the byte 0xff is not valid UTF-8", 3, 7},
        {"UTF-16LE, a lone high surrogate",
         Encoded(E::Utf16LE, "<Fuzz_config_file><first v='") + Units(E::Utf16LE, {0xD800})
             + Encoded(E::Utf16LE, "x'/></Fuzz_config_file>", false),
         "the lone surrogate 0xd800 is not valid UTF-16LE", 1, 29},
        {"UTF-16BE, a lone low surrogate on a line after CR",
         Encoded(E::Utf16BE, "<r>\r<a v='") + Units(E::Utf16BE, {0xDC00}) + Encoded(E::Utf16BE, "'/></r>", false),
         "the lone surrogate 0xdc00 is not valid UTF-16BE", 2, 7},
        {"UTF-16LE without a mark, a high surrogate before a pair",
         Encoded(E::Utf16LE, "<r v='", false) + Units(E::Utf16LE, {0xD83D, 0xD83D, 0xDE00})
             + Encoded(E::Utf16LE, "'/>", false),
         "the lone surrogate 0xd83d is not valid UTF-16LE", 1, 7},
        {"UTF-16BE without a mark, a low surrogate after a pair",
         Encoded(E::Utf16BE, "<r v='", false) + Units(E::Utf16BE, {0xD83D, 0xDE00, 0xDE00})
             + Encoded(E::Utf16BE, "'/>", false),
         "the lone surrogate 0xde00 is not valid UTF-16BE", 1, 9},
        {"UTF-16LE, a high surrogate at the end", Encoded(E::Utf16LE, "<r/>\n") + Units(E::Utf16LE, {0xD800}),
         "the file ends inside a UTF-16LE character", 2, 1},
        {"UTF-16BE, a high surrogate and a byte at the end",
         Encoded(E::Utf16BE, "<r/>") + Units(E::Utf16BE, {0xDBFF}) + "\xDC",
         "the file ends inside a UTF-16BE character", 1, 5},
        {"UTF-16LE, a byte too many", Encoded(E::Utf16LE, "<r/>\n") + " ", "the file ends inside a UTF-16LE character",
         2, 1},
        {"UTF-16BE, a byte too many", Encoded(E::Utf16BE, "<r/>\r\n") + QByteArray(1, '\0'),
         "the file ends inside a UTF-16BE character", 2, 1},
        {"UTF-32LE, a value past U+10FFFF",
         Encoded(E::Utf32LE, "<r v='") + Units(E::Utf32LE, {0x110000}) + Encoded(E::Utf32LE, "'/>", false),
         "the value 0x110000 is not valid UTF-32LE", 1, 7},
        {"UTF-32BE without a mark, the largest value",
         Encoded(E::Utf32BE, "<r>\n<a v='", false) + Units(E::Utf32BE, {0xFFFFFFFF})
             + Encoded(E::Utf32BE, "'/></r>", false),
         "the value 0xffffffff is not valid UTF-32BE", 2, 7},
        {"UTF-32LE, a pair of surrogates",
         Encoded(E::Utf32LE, "<r v='") + Units(E::Utf32LE, {0xD83D, 0xDE00}) + Encoded(E::Utf32LE, "'/>", false),
         "the value 0xd83d is not valid UTF-32LE", 1, 7},
        {"UTF-32BE, a lone low surrogate",
         Encoded(E::Utf32BE, "<r v='") + Units(E::Utf32BE, {0xDC00}) + Encoded(E::Utf32BE, "'/>", false),
         "the value 0xdc00 is not valid UTF-32BE", 1, 7},
        {"UTF-32LE, a byte too many", Encoded(E::Utf32LE, "<r/>\n") + " ", "the file ends inside a UTF-32LE character",
         2, 1},
        {"UTF-32LE, two bytes too many", Encoded(E::Utf32LE, "<r/>\n") + "  ",
         "the file ends inside a UTF-32LE character", 2, 1},
        {"UTF-32LE, three bytes too many", Encoded(E::Utf32LE, "<r/>\n") + "   ",
         "the file ends inside a UTF-32LE character", 2, 1},
        {"UTF-32BE, three bytes too many", Encoded(E::Utf32BE, "<r/>") + QByteArray(3, '\0'),
         "the file ends inside a UTF-32BE character", 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDomDocument document;
        const Configuration::Parsed parsed = Configuration::parse(c.file, document);
        EXPECT_EQ(parsed.why.toStdString(), c.why);
        EXPECT_EQ(parsed.line, c.line);
        EXPECT_EQ(parsed.column, c.column);
        EXPECT_TRUE(document.documentElement().isNull()) << "nothing parsed";
    }
}

// Qt's document frees its tree by recursion, about a hundred bytes of stack a level: 40,000
// levels take 4 MB, 140,000 overflow a program's 8 MB. A file at the bounds is read and its
// document freed on a thread of 256 KB.
TEST_F(ConfigurationTest, ADocumentAtTheBoundsIsReadAndFreedOnASmallStack)
{
    struct Work {
        QByteArray file;
        bool parsed = false;
    };
    // Left to the thread should it not end in time.
    auto* work = new Work;
    work->file = "<r>";
    for (int level = 2; level <= Configuration::kMaxDepth; ++level)
        work->file += "<a" + QByteArray(level == Configuration::kMaxDepth ? "" : ">");
    for (int i = 0; i < Configuration::kMaxAttributes; ++i)
        work->file += " a" + QByteArray::number(i) + "='v'";
    work->file += "/>";
    for (int level = 2; level < Configuration::kMaxDepth; ++level)
        work->file += "</a>";
    work->file += "</r>";
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_attr_init(&attributes), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(::pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* work = static_cast<Work*>(argument);
                      QDomDocument document;
                      work->parsed = Configuration::parse(work->file, document).why.isEmpty();
                      return nullptr;
                  },
                  work),
              0);
    ::pthread_attr_destroy(&attributes);
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 60;
    ASSERT_EQ(::pthread_timedjoin_np(thread, nullptr, &deadline), 0) << "not done within 60 s";
    EXPECT_TRUE(work->parsed);
    delete work;
}

// The bounds hold for every caller of parse, not only for the files the service reads: a
// well-formed document one byte past the size bound is refused unread, one at the bound parsed.
TEST_F(ConfigurationTest, ParseRefusesMoreBytesThanTheBound)
{
    for (const qint64 size : {Configuration::kMaxFileBytes, Configuration::kMaxFileBytes + 1}) {
        const QByteArray text = "<r>" + QByteArray(size - 7, ' ') + "</r>";
        ASSERT_EQ(text.size(), size);
        QDomDocument document;
        const Configuration::Parsed parsed = Configuration::parse(text, document);
        if (size <= Configuration::kMaxFileBytes) {
            EXPECT_TRUE(parsed.why.isEmpty()) << parsed.why.toStdString();
            EXPECT_EQ(document.documentElement().tagName(), "r");
        } else {
            EXPECT_EQ(parsed.why, "the file is larger than 16777216 bytes");
            EXPECT_EQ(parsed.line, 0);
            EXPECT_TRUE(document.documentElement().isNull()) << "nothing parsed";
        }
    }
}

// What the texts of the largest file hold: `flexRayWords` words of payload on each FlexRay
// transmit buffer, `canBytes` bytes on each CAN transmit buffer (as their saves write them, four and
// two hexadecimal digits each), and `pathLength` more characters in each trace's log file path.
struct Texts {
    int flexRayWords = 0;
    int canBytes = 0;
    int pathLength = 0;
};

// The largest file the programs write, the analyser's with every card and trace at its limits
// (Configuration.h counts it), as Configuration::save writes it: one space a level, its texts as
// `texts` has them (each transmit buffer's payload empty by default). With fewer `cards` (14 is the
// most) for its measure: the cards are alike but for their numbers, which take as much memory from
// one card to the next.
QByteArray LargestFile(int cards = 14, Texts texts = {})
{
    QByteArray file = "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file>\n <PluginPathList>\n"
                      "  <PluginPath>/opt/tarvic/lib/tarvic/plugins</PluginPath>\n </PluginPathList>\n"
                      " <ApplicationStyle>\n  <style>Fusion</style>\n </ApplicationStyle>\n <VantrixMainWin>\n"
                      "  <DiarexConfig>\n";
    for (const char* column : {"Timestamp", "Source", "Message"})
        file += QByteArray("   <") + column + " visible=\"1\" size=\"150\"/>\n";
    file += "  </DiarexConfig>\n  <MainWindow state=\"0\" width=\"1270\" height=\"990\" x=\"0\" y=\"0\"/>\n"
            "  <DockPosition Version=\"1\">"
          + QByteArray(20000, '0') + "</DockPosition>\n  <ConfigurationModel>\n   <HardwareConfigurations>\n";
    const QByteArray flexRay = "\" Length=\"" + QByteArray::number(texts.flexRayWords)
                             + "\" TimerEnabled=\"1\" TimerValue=\"1000\" Flags=\"0\" Data=\""
                             + QByteArray("a5a5").repeated(texts.flexRayWords) + "\" Channel=\"3\"/>\n";
    const QByteArray can = "\" Length=\"" + QByteArray::number(texts.canBytes)
                         + "\" TimerEnabled=\"1\" TimerValue=\"1000\" Flags=\"0\" Data=\""
                         + QByteArray("5a").repeated(texts.canBytes) + "\"/>\n";
    const QByteArray logPath = "/home/user/traces/" + QByteArray(texts.pathLength, 't') + "trace.log";
    for (int card = 0; card < cards; ++card) {
        file += "    <Hardware factory=\"Vantrix-Tarvic\" name=\"Tarvic PMCII " + QByteArray::number(100001 + card)
              + "\">\n     <HardwareChannelConfiguration>\n";
        for (int index = 0; index < 8; ++index)
            file += "      <CommunicationController bustype=\"0\" index=\"" + QByteArray::number(index)
                  + "\" enabled=\"1\" termination=\"0\" chi=\"/home/user/chi/cluster.chi\" baudrate=\"0\" "
                    "mode=\"1\" coldstart=\"0\" wakeup=\"0\"/>\n";
        for (int index = 0; index < 8; ++index)
            file += "      <CommunicationController bustype=\"1\" index=\"" + QByteArray::number(index)
                  + "\" enabled=\"1\" termination=\"0\" BRP=\"4\" TSEG1=\"13\" TSEG2=\"2\" SJW=\"1\" "
                    "Silent=\"0\"/>\n";
        file += "     </HardwareChannelConfiguration>\n     <BufferConfiguration>\n";
        for (int controller = 0; controller < 16; ++controller) {
            for (int buffer = 1; buffer <= 128; ++buffer)
                file += (controller < 8 ? "      <Buffer Bus=\"FlexRay\" CC=\"" : "      <Buffer Bus=\"CAN\" CC=\"")
                      + QByteArray::number(controller % 8) + "\" Id=\"" + QByteArray::number(buffer)
                      + (controller < 8 ? flexRay : can);
        }
        file += "     </BufferConfiguration>\n     <Trigger>\n";
        for (int line = 1; line <= 2; ++line) {
            file += "      <Line index=\"" + QByteArray::number(line) + "\">\n";
            for (const char* field :
                 {"Condition", "onEdge", "onCycle", "onSlotChA", "onSlotChB", "LineToConfigure", "TriggerGeneratingCC"})
                file += QByteArray("       <") + field + ">1</" + field + ">\n";
            file += "      </Line>\n";
        }
        file += "     </Trigger>\n";
        for (int trace = 0; trace < 8; ++trace) {
            file += "     <Trace factory=\"NuVel Ledgero\" name=\"Trace " + QByteArray::number(card * 8 + trace + 1)
                  + "\">\n";
            for (int column = 0; column < 6; ++column)
                file += "      <Column" + QByteArray::number(column) + " visible=\"1\" size=\"100\"/>\n";
            file += "      <AlternatingRowColor enabled=\"1\"/>\n      <updateRate value=\"100\"/>\n"
                    "      <hex value=\"1\"/>\n      <mode value=\"0\"/>\n      <Filter>\n"
                    "       <ChannelFilter value=\"3\"/>\n       <CanCcFilter tvCC1=\"1\" tvCC2=\"1\" tvCC3=\"1\" "
                    "tvCC4=\"1\" tvCC5=\"1\" tvCC6=\"1\" tvCC7=\"1\" tvCC8=\"1\"/>\n       <FrIdList>\n";
            for (int id = 1; id <= 2048; ++id)
                file += "        <FrId>" + QByteArray::number(id) + "</FrId>\n";
            file += "       </FrIdList>\n       <CanIdList>\n";
            for (int id = 0; id < 2048; ++id)
                file += "        <CanId>0x" + QByteArray::number(id, 16).toUpper() + "</CanId>\n";
            file += "       </CanIdList>\n";
            for (int flag = 0; flag < 26; ++flag)
                file += "       <show" + QByteArray::number(flag) + " value=\"1\"/>\n";
            file += "      </Filter>\n      <Logger path=\"" + logPath + "\" enabled=\"1\"/>\n     </Trace>\n";
        }
        file += "    </Hardware>\n";
    }
    return file
         + "   </HardwareConfigurations>\n  </ConfigurationModel>\n </VantrixMainWin>\n</VantrixV2_config_file>\n";
}

// The texts of the heaviest file the programs write within the size bound: its payloads as long as
// weighs most (the weight of a text grows in steps, and a CAN payload of six bytes weighs what one
// of eight does), the rest of the bound in the paths of the traces' log files (Configuration.h).
Texts HeaviestTexts()
{
    Texts texts{9, 6, 0};
    texts.pathLength = int((Configuration::kMaxFileBytes - LargestFile(14, texts).size()) / (14 * 8));
    return texts;
}

// What Qt's document of the largest file with `texts` holds: measured on one card and on two, the
// rest of the file and each card alike.
qint64 LargestFileBytes(Texts texts = {})
{
    const qint64 one = documentBytes(QString::fromUtf8(LargestFile(1, texts)));
    const qint64 two = documentBytes(QString::fromUtf8(LargestFile(2, texts)));
    return one + 13 * (two - one);
}

// The weights of the largest file, as checkXmlBounds weighs it: with every payload empty, with one
// byte on each CAN buffer, with 14 words on each FlexRay buffer (both refused by the bound of 418
// MB the largest file with empty payloads set), and with the texts of the heaviest file, the
// bound's own but for 12,624 bytes.
constexpr qint64 kLargestFileWeight = 417545264;
constexpr qint64 kOneCanByteWeight = 418004016;
constexpr qint64 kFourteenFlexRayWordsWeight = 419609648;
constexpr qint64 kHeaviestFileWeight = 420387376;

// The largest file the programs write is within every bound, whatever its texts hold within the
// size bound: its size, its nesting, its attributes, its 492,758 elements, and its weight, which is
// what its document holds but for the document's own few kilobytes.
TEST_F(ConfigurationTest, TheLargestFileTheProgramsWriteIsWithinTheBounds)
{
    const XmlLimits limits{Configuration::kMaxDepth, Configuration::kMaxAttributes, Configuration::kMaxElements,
                           Configuration::kMaxCost};
    constexpr int kElements = 492758;
    const struct {
        const char* what;
        Texts texts;
        qint64 weight;
    } cases[] = {
        {"payloads empty", {}, kLargestFileWeight},
        {"a byte on each CAN buffer", {0, 1, 0}, kOneCanByteWeight},
        {"14 words on each FlexRay buffer", {14, 0, 0}, kFourteenFlexRayWordsWeight},
        {"the heaviest texts", HeaviestTexts(), kHeaviestFileWeight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray file = LargestFile(14, c.texts);
        EXPECT_LE(file.size(), Configuration::kMaxFileBytes);
        const QString text = QString::fromUtf8(file);
        EXPECT_FALSE(checkXmlBounds(text, limits).refused()) << checkXmlBounds(text, limits).text().toStdString();
        EXPECT_EQ(checkXmlBounds(text, {limits.depth, limits.attributes, kElements - 1, limits.cost}).kind,
                  XmlRefusal::Elements);
        EXPECT_FALSE(checkXmlBounds(text, {limits.depth, limits.attributes, kElements, c.weight}).refused());
        EXPECT_EQ(checkXmlBounds(text, {limits.depth, limits.attributes, kElements, c.weight - 1}).kind,
                  XmlRefusal::Cost);
    }
    // The heaviest fills the size bound, but for less than a character of each path.
    EXPECT_GT(LargestFile(14, HeaviestTexts()).size(), Configuration::kMaxFileBytes - 14 * 8);
    const qint64 bytes = LargestFileBytes(HeaviestTexts());
    EXPECT_GE(bytes, kHeaviestFileWeight);
    EXPECT_LE(bytes, kHeaviestFileWeight + 16384);
    // Within the bound, which files of traces set (TheBoundOnMemoryIsTheDensestTraceTimesTheSizeBound).
    EXPECT_GE(Configuration::kMaxCost, kHeaviestFileWeight);
}

// The heaviest file the programs write loads whole as the default file (before, the bound refused
// the largest file with a byte of payload on each CAN buffer: "The document would take more than
// 418 MB (line 493290)", and the program went on without it).
TEST_F(ConfigurationTest, TheHeaviestFileTheProgramsWriteLoads)
{
    Section& section = newSection();
    config()->registerSerializeIf("VantrixMainWin", &section);
    ASSERT_TRUE(QDir().mkpath(home_.path() + "/tarvic"));
    write("tarvic/VantrixV2.cfg", LargestFile(14, HeaviestTexts()));
    EXPECT_EQ(config()->load("default"), config()->getFilePath()) << config()->errorString().toStdString();
    EXPECT_EQ(section.loaded.size(), 1u);
    EXPECT_TRUE(told.isEmpty());
}

// No file within the bounds costs Qt's document more than the largest file the programs write,
// with the room the bound leaves its names and paths (0.11%): of each shape as many as the bounds let
// through in the analyser's root, one on each line, and within the size bound. Before the memory
// bound, 666,666 elements of one attribute (6 MB) passed every bound; their document holds 1.6 GB.
TEST_F(ConfigurationTest, NoFileWithinTheBoundsCostsMoreThanTheLargestFileTheProgramsWrite)
{
    auto attributes = [](int count) {
        QByteArray text = "<a";
        for (int i = 0; i < count; ++i)
            text += " a" + QByteArray::number(i) + "=''";
        return text + "/>";
    };
    const QByteArray root = "<VantrixV2_config_file>";
    const struct {
        const char* what;
        QByteArray unit;
        QByteArray before = {};
    } shapes[] = {
        {"elements of one attribute", "<a b=''/>"},
        {"elements of two attributes", "<a b='' c=''/>"},
        {"elements of three attributes", "<a b='' c='' d=''/>"},
        {"elements of eight attributes", attributes(8)},
        {"elements of 256 attributes", attributes(256)},
        {"elements", "<a/>"},
        {"elements holding a text", "<a>x</a>"},
        {"texts between elements", "x<a/>"},
        {"comments", "<!---->"},
        {"comments of a character", "<!--x-->"},
        {"processing instructions", "<?p?>"},
        {"CDATA sections", "<![CDATA[x]]>"},
        {"references to entities not declared", "x&e;", "<!DOCTYPE VantrixV2_config_file SYSTEM 'x.dtd'>"},
        {"the largest file's frame ids", "<FrId>2048</FrId>"},
        {"the largest file's transmit buffers",
         "<Buffer Bus=\"FlexRay\" CC=\"0\" Id=\"1\" Length=\"0\" TimerEnabled=\"1\" TimerValue=\"1000\" Flags=\"0\" "
         "Data=\"\" Channel=\"3\"/>"},
    };
    const XmlLimits limits{Configuration::kMaxDepth, Configuration::kMaxAttributes, Configuration::kMaxElements,
                           Configuration::kMaxCost};
    // Give or take the document's own few hundred bytes (the largest file's document type weighs
    // more than its document keeps of it).
    const qint64 ceiling = LargestFileBytes(HeaviestTexts()) + (Configuration::kMaxCost - kHeaviestFileWeight) + 1024;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const QByteArray head = shape.before + root;
        const QByteArray tail = "\n</VantrixV2_config_file>\n";
        const QByteArray unit = "\n" + shape.unit;
        auto file = [&](qint64 units) { return head + unit.repeated(units) + tail; };
        // Measured on a few hundred, each unit taking as much as the next.
        constexpr qint64 kSome = 200;
        const qint64 some = documentBytes(QString::fromUtf8(file(kSome)));
        const qint64 each = (documentBytes(QString::fromUtf8(file(2 * kSome))) - some) / kSome;
        ASSERT_GT(each, 0);
        // As many as the bounds let through, or as the size bound holds: no more than the bound
        // would let through were they weighed as their document holds them (but for its own few
        // kilobytes), as the weight is never less (unit i is on line i + 1). A text of references
        // weighs by its length too: fewer of them leave room for more.
        const qint64 fit = (Configuration::kMaxFileBytes - head.size() - tail.size()) / unit.size();
        auto refused = [&](qint64 units) { return checkXmlBounds(QString::fromUtf8(file(units)), limits); };
        const qint64 most = std::min(fit, (limits.cost - some + 16384) / each + kSome + 1);
        const XmlRefusal refusal = refused(most);
        qint64 units = refusal.refused() ? refusal.line - 2 : most;
        ASSERT_GT(units, 0) << refusal.text().toStdString();
        ASSERT_FALSE(refused(units).refused());
        for (qint64 past = most; units + 1 < past;) {
            const qint64 middle = (units + past) / 2;
            (refused(middle).refused() ? past : units) = middle;
        }
        if (units < fit) {
            EXPECT_TRUE(refused(units + 1).refused()) << units;
        }
        const qint64 bytes = some + (units - kSome) * each;
        EXPECT_LE(bytes, ceiling) << units << " of them";
        std::cout << shape.what << ": " << units << " within the bounds (" << refusal.text().toStdString() << "), "
                  << bytes << " bytes of the heap (the ceiling " << ceiling << ")\n";
    }
}

// The analyser's section with the traces of one card, as its tree saves them
// (ConfigurationTreeModel: the card's element, its three sections, each trace's element; the data
// trace's save: six columns, four settings, its filter's section, its log file), each trace with
// the settings a trace without a window is saved with: its columns' widths not stored, "0".
// Loading counts the traces and keeps the last one's log file.
class TracesSection : public iSerialize {
public:
    // How the traces are named and set: "Trace 1" on without a log file, as a trace is saved by
    // default; a name of one character (the densest file); a name and a log file of the user's.
    enum Names { Numbered, OneCharacter, Users };
    struct Traces {
        int count = 0;
        Names names = Numbered;
        bool filter = true; // false: the filter plug-in missing, the trace saved without a filter
    };
    explicit TracesSection(Traces traces) : traces_(traces) {}

    void save(QDomNode& node) override
    {
        QDomDocument document = node.ownerDocument();
        auto append = [&](QDomNode parent, const char* tag) {
            return parent.appendChild(document.createElement(tag)).toElement();
        };
        QDomElement hardware = append(append(append(node, "ConfigurationModel"), "HardwareConfigurations"), "Hardware");
        hardware.setAttribute("factory", "Vantrix-Tarvic");
        hardware.setAttribute("name", "Tarvic PMC 100001");
        for (const char* section : {"HardwareChannelConfiguration", "BufferConfiguration", "Trigger"})
            append(hardware, section);
        for (int i = 1; i <= traces_.count; ++i) {
            QDomElement trace = append(hardware, "Trace");
            trace.setAttribute("factory", "NuVel Ledgero");
            trace.setAttribute("name", traces_.names == OneCharacter ? QString("T")
                                       : traces_.names == Users  ? QString("Engine CAN %1").arg(i)
                                                                 : QString("Trace %1").arg(i));
            for (const char* column : {"Timestamp", "Id", "Channel", "Length", "Data", "Flags"}) {
                QDomElement element = append(trace, column);
                element.setAttribute("visible", 1);
                element.setAttribute("size", 0);
            }
            append(trace, "AlternatingRowColor").setAttribute("enabled", 1);
            append(trace, "updateRate").setAttribute("value", 500);
            append(trace, "hex").setAttribute("value", 1);
            append(trace, "mode").setAttribute("value", "Stacked");
            if (traces_.filter) {
                QDomElement filter = append(trace, "Filter");
                append(filter, "ChannelFilter").setAttribute("value", 3);
                QDomElement controllers = append(filter, "CanCcFilter");
                for (int controller = 1; controller <= 8; ++controller)
                    controllers.setAttribute(QString("tvCC%1").arg(controller), 1);
                append(filter, "FrIdList");
                append(filter, "CanIdList");
                for (const char* flag : {"showNULL", "showData", "showValid", "showInValid", "IDFilterDisabled",
                                         "FilterType", "m_IdFilterCanEnable", "m_IdFilterCanType", "showFlexRay",
                                         "showCAN", "showTX", "showRX", "showInfo", "showState", "showError",
                                         "showNotification", "showNM", "showTrigger", "m_showCANTX", "m_showCANRX",
                                         "showCANERROR", "m_ShowCanData", "m_ShowCanRemote", "m_ShowCanStandard",
                                         "m_ShowCanExtended", "startUpOnly"}) {
                    const QString name = flag;
                    const bool off = name == "m_IdFilterCanEnable" || name == "m_IdFilterCanType" || name == "startUpOnly";
                    append(filter, flag).setAttribute("value", off ? 0 : 1);
                }
            }
            QDomElement logger = append(trace, "Logger");
            logger.setAttribute("path", traces_.names == Users
                                            ? QString("/home/user/measurements/engine/trace-%1.log").arg(i, 5, 10, QChar('0'))
                                            : QString());
            logger.setAttribute("enabled", traces_.names == Users ? 1 : 0);
        }
    }
    void load(const QDomNode& node) override
    {
        loaded = 0;
        const QDomElement hardware =
            node.firstChildElement("ConfigurationModel").firstChildElement("HardwareConfigurations").firstChildElement("Hardware");
        for (QDomElement trace = hardware.firstChildElement("Trace"); !trace.isNull();
             trace = trace.nextSiblingElement("Trace")) {
            ++loaded;
            lastLogFile = trace.firstChildElement("Logger").attribute("path");
        }
    }

    int loaded = -1;
    QString lastLogFile;

private:
    Traces traces_;
};

// The analyser's file of `traces` as Configuration::save writes it.
QByteArray TracesFile(TracesSection::Traces traces)
{
    QDomDocument document("VantrixV2_config_file");
    QDomElement root = document.appendChild(document.createElement("VantrixV2_config_file")).toElement();
    root.appendChild(document.createElement("PluginPathList"));
    root.appendChild(document.createElement("ApplicationStyle"))
        .appendChild(document.createElement("style"))
        .appendChild(document.createTextNode("Fusion"));
    QDomNode section = root.appendChild(document.createElement("VantrixMainWin"));
    TracesSection(traces).save(section);
    return document.toByteArray(1);
}

// As many traces as fit in the size bound beside the rest of the file.
TracesSection::Traces MostTraces(TracesSection::Names names, bool filter)
{
    const qint64 rest = TracesFile({0, names, filter}).size();
    const qint64 each = TracesFile({1, names, filter}).size() - rest;
    return {int((Configuration::kMaxFileBytes - rest) / each), names, filter};
}

// The least bound on memory that lets `text` through (checkXmlBounds).
qint64 Weight(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    qint64 low = 0;
    qint64 high = qint64(1) << 40;
    while (low < high) {
        const qint64 middle = (low + high) / 2;
        if (checkXmlBounds(text, {Configuration::kMaxDepth, Configuration::kMaxAttributes, Configuration::kMaxElements,
                                  middle})
                .refused())
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The weight of the heaviest file the programs write: traces without a filter, each named with one
// character, as many as the size bound holds (Configuration.h derives the bound from it).
constexpr qint64 kHeaviestTraceFileWeight = 1287956480;

// The bound on memory is the densest weight a byte the programs write, a trace's, times the size
// bound, rounded up to a megabyte: the heaviest file of traces loads, with 0.3% to spare. (Before,
// the bound was that of the heaviest file of cards at their limits, 420.4 MB: some 3,900 traces
// with their filters fitted, and the quit of a user with 10,000 did not save.)
TEST_F(ConfigurationTest, TheBoundOnMemoryIsTheDensestTraceTimesTheSizeBound)
{
    // A trace without a filter weighs 76.8 a byte of the file, one with its filter 72.9.
    for (const bool filter : {false, true}) {
        SCOPED_TRACE(filter ? "with its filter" : "without a filter");
        const QByteArray some = TracesFile({100, TracesSection::OneCharacter, filter});
        const QByteArray more = TracesFile({200, TracesSection::OneCharacter, filter});
        const double perByte = double(Weight(more) - Weight(some)) / double(more.size() - some.size());
        EXPECT_GT(perByte, filter ? 72.9 : 76.7);
        EXPECT_LT(perByte, 77);
    }
    const TracesSection::Traces heaviest = MostTraces(TracesSection::OneCharacter, false);
    EXPECT_EQ(heaviest.count, 38042);
    const QByteArray file = TracesFile(heaviest);
    EXPECT_LE(file.size(), Configuration::kMaxFileBytes);
    const QString text = QString::fromUtf8(file);
    auto weighed = [&](qint64 bound) {
        return checkXmlBounds(text, {Configuration::kMaxDepth, Configuration::kMaxAttributes,
                                     Configuration::kMaxElements, bound});
    };
    EXPECT_FALSE(weighed(kHeaviestTraceFileWeight).refused());
    EXPECT_EQ(weighed(kHeaviestTraceFileWeight - 1).kind, XmlRefusal::Cost);
    EXPECT_FALSE(weighed(Configuration::kMaxCost).refused());
    EXPECT_EQ(Configuration::kMaxCost, (77 * Configuration::kMaxFileBytes + 999999) / 1000000 * 1000000);
    EXPECT_GE(Configuration::kMaxCost, kHeaviestTraceFileWeight);
    EXPECT_LT(Configuration::kMaxCost - kHeaviestTraceFileWeight, Configuration::kMaxCost / 200);
    EXPECT_GT(kHeaviestTraceFileWeight, kHeaviestFileWeight) << "traces weigh more than cards at their limits";
}

// The analyser's files of many traces on a card are saved and load back with every trace: 1,000
// and 10,000 with the settings a trace is saved with or a name and a log file of the user's (with
// the bound of 420.4 MB, 10,000 were refused: "The document would take more than 420.4 MB (line
// 169311)", and the quit lost every change), and as many as the size bound holds.
TEST_F(ConfigurationTest, TheAnalysersFilesOfManyTracesSaveAndLoad)
{
    const struct {
        const char* what;
        TracesSection::Traces traces;
    } cases[] = {
        {"10,000 traces of the user's", {10000, TracesSection::Users}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TracesSection section(c.traces);
        // The process's sections hold "VantrixMainWin": the analyser's window under a key of its own.
        registerForTheTest("AnalyserWindow", section);
        EXPECT_EQ(config()->save("default"), config()->getFilePath()) << config()->errorString().toStdString();
        EXPECT_LE(QFileInfo(config()->getFilePath()).size(), Configuration::kMaxFileBytes);
        EXPECT_EQ(config()->load("default"), config()->getFilePath()) << config()->errorString().toStdString();
        EXPECT_EQ(section.loaded, c.traces.count);
        if (c.traces.names == TracesSection::Users) {
            EXPECT_EQ(section.lastLogFile, "/home/user/measurements/engine/trace-10000.log");
        }
        EXPECT_TRUE(told.isEmpty()) << told.first().message.toStdString();
        config()->unregisterSerializeIf("AnalyserWindow", &section);
        registered_.clear();
    }
}

TEST_F(ConfigurationTest, MissingDefaultFileAndTheChooser)
{
    config()->setConfigName("NeverSaved");
    setPaths({"/kept"});
    Addonry::getInstance()->setStyle("Windows");
    EXPECT_EQ(config()->load("default"), "");
    EXPECT_EQ(pathTexts(), QStringList{"/kept"});
    EXPECT_EQ(Addonry::getInstance()->getStyle(), "Fusion");

    QString answer = home_.path() + "/chosen.cfg";
    QStringList captions;
    config()->setFileChooser([&](const QString& caption, bool save) {
        captions << caption + (save ? " (save)" : " (open)");
        return answer;
    });
    EXPECT_EQ(config()->save(""), answer);
    EXPECT_EQ(config()->load(""), answer);
    answer.clear();
    EXPECT_EQ(config()->save(""), "");
    EXPECT_EQ(config()->readFile(""), "");
    EXPECT_EQ(captions, (QStringList{"Save configuration (save)", "Open configuration (open)",
                                     "Save configuration (save)", "Open configuration (open)"}));
}

// While it lives, no file of the process can grow past `bytes`: a write beyond fails as on a
// full disk (EFBIG), without the signal that would end the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit before_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(ConfigurationTest, ASaveThatCannotBeWrittenWholeKeepsTheOldFile)
{
    Section& section = newSection(QString(4000, 'w'));
    config()->registerSerializeIf("whole", &section);
    const QByteArray old = "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file/>\n";
    const QString path = write("kept.cfg", old);
    {
        const FileSizeLimit full(1000);
        EXPECT_EQ(config()->save(path), "");
    }
    EXPECT_FALSE(config()->errorString().isEmpty());
    EXPECT_EQ(read(path), old);
    EXPECT_EQ(QDir(home_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.cfg"})
        << "nothing left behind";

    EXPECT_EQ(config()->save(path), path);
    EXPECT_EQ(config()->errorString(), "");
    EXPECT_TRUE(read(path).contains(QByteArray(4000, 'w')));
}

// What the configuration would write and not read back (more bytes than it reads, or a document
// heavier than its bound) is not written: the file stays as it was, and the user is told why.
TEST_F(ConfigurationTest, ASaveThatWouldNotBeReadBackIsNotWritten)
{
    // Elements of one attribute each, as many as the section is told to write.
    class Elements : public iSerialize {
    public:
        explicit Elements(int count) : count_(count) {}
        void save(QDomNode& node) override
        {
            for (int i = 0; i < count_; ++i) {
                QDomElement element = node.ownerDocument().createElement("e");
                element.setAttribute("a", "");
                node.appendChild(element);
            }
        }
        void load(const QDomNode&) override {}

    private:
        int count_;
    };
    // Half the file bound, written as an attribute and as a text.
    Section large(QString(Configuration::kMaxFileBytes / 2, 'w'));
    // 1.5 GB of document in 5 MB of file.
    Elements heavy(600000);
    struct Case {
        const char* name;
        iSerialize* section;
        const char* why;
    };
    const std::vector<Case> cases{{"too large", &large, "larger than"}, {"too heavy", &heavy, "would take more than"}};
    const QByteArray old = "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file/>\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write("kept.cfg", old);
        config()->registerSerializeIf("unreadable", c.section);
        told.clear();
        EXPECT_EQ(config()->save(path), "");
        config()->unregisterSerializeIf("unreadable", c.section);
        EXPECT_TRUE(config()->errorString().contains(c.why)) << config()->errorString().toStdString();
        EXPECT_EQ(read(path), old);
        // What the file would have held is written beside it, private to the user, and named.
        const QStringList files = QDir(home_.path()).entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
        EXPECT_EQ(files[0], "kept.cfg");
        EXPECT_TRUE(files[1].startsWith("kept.cfg.unsaved-")) << files[1].toStdString();
        const QString unsaved = home_.path() + "/" + files[1];
        EXPECT_GT(read(unsaved).size(), c.section == &large ? Configuration::kMaxFileBytes : 600000 * 9);
        EXPECT_EQ(QFileInfo(unsaved).permissions() & 0x0077, 0);
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told[0].type, 3);
        EXPECT_TRUE(told[0].message.contains("not saved") && told[0].message.contains(c.why)
                    && told[0].message.contains("What it holds is written to " + unsaved))
            << told[0].message.toStdString();
        QFile::remove(unsaved);

        EXPECT_EQ(config()->save(path), path) << "the same without the section";
        QDomDocument document;
        EXPECT_EQ(Configuration::parse(read(path), document).why, "");
    }
}

// A quit whose save of the default file was refused left what it held beside it: the start after
// loads the default file and says where that is (a start loads it twice, and says it once), until a
// save of the default file succeeds.
TEST_F(ConfigurationTest, WhatARefusedSaveOfTheDefaultFileHeldIsToldAtTheNextStart)
{
    const QByteArray old = "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file/>\n";
    const QString path = config()->getFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    write("tarvic/VantrixV2.cfg", old);
    Section large(QString(Configuration::kMaxFileBytes / 2, 'w'));
    config()->registerSerializeIf("unreadable", &large);
    EXPECT_EQ(config()->save("default"), "");
    config()->unregisterSerializeIf("unreadable", &large);
    const QStringList unsaved =
        QFileInfo(path).dir().entryList({QFileInfo(path).fileName() + ".unsaved-*"}, QDir::Files);
    ASSERT_EQ(unsaved.size(), 1);
    const QString unsavedPath = QFileInfo(path).dir().filePath(unsaved[0]);
    // The quit's save came after the file was last written.
    const QDateTime written = QDateTime::currentDateTime().addSecs(-60);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    }

    told.clear();
    EXPECT_EQ(config()->load("default"), path);
    EXPECT_EQ(config()->load("default"), path);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].type, 2);
    EXPECT_TRUE(told[0].message.contains("not saved to " + path) && told[0].message.contains(unsavedPath))
        << told[0].message.toStdString();

    // A later save that succeeds holds what the program holds now: nothing more to tell.
    {
        QFile file(unsavedPath);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(written.addSecs(-60), QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(config()->save("default"), path);
    config()->setConfigName("VantrixV2");
    told.clear();
    EXPECT_EQ(config()->load("default"), path);
    EXPECT_TRUE(told.isEmpty()) << told.first().message.toStdString();
}

// The document of a large configuration takes many times its file: a save that cannot have the
// memory for it leaves the file as it was and says so, and the program goes on.
TEST_F(ConfigurationTest, ASaveWithoutMemoryForItsDocumentLeavesTheFileAsItWas)
{
    class OutOfMemory : public iSerialize {
    public:
        void save(QDomNode&) override { throw std::bad_alloc(); }
        void load(const QDomNode&) override {}
    } section;
    const QByteArray old = "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file/>\n";
    const QString path = write("kept.cfg", old);
    config()->registerSerializeIf("outOfMemory", &section);
    told.clear();
    EXPECT_EQ(config()->save(path), "");
    config()->unregisterSerializeIf("outOfMemory", &section);
    EXPECT_EQ(read(path), old);
    EXPECT_TRUE(config()->errorString().contains("not enough memory")) << config()->errorString().toStdString();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].type, 3);
    EXPECT_EQ(told[0].message, "The configuration is not saved to " + path
                                   + ": there is not enough memory to write it; the file holds what was saved before.");
    EXPECT_EQ(QDir(home_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.cfg"}) << "nothing beside";
    EXPECT_EQ(config()->save(path), path) << "the same without the section";
}

TEST_F(ConfigurationTest, ASaveToADeviceThatTakesNothingFails)
{
    // A device that refuses every write as a full disk does; as root a private one, so the
    // system's is never at stake.
    QString device = "/dev/full";
    if (::geteuid() == 0) {
        device = home_.path() + "/full";
        ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 7)), 0);
    }
    EXPECT_EQ(config()->save(device), "");
    EXPECT_FALSE(config()->errorString().isEmpty());
    EXPECT_FALSE(QFileInfo(device).isFile()) << "still the device";
}

// A default file that is there but does not load is said to be so, with the parser's line and
// column; it stays where it is until a save would replace it, which first moves it aside whole
// under the name the message gave.
struct UnreadableCase {
    const char* name;
    std::function<void(const QString& path)> make;
    const char* reason; // a pattern the message holds
};

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

class UnreadableDefaultFile : public ConfigurationTest, public ::testing::WithParamInterface<UnreadableCase> {};

// Exactly `size` bytes: the analyser's root holding empty sibling elements, padded with spaces.
QByteArray Siblings(qint64 size)
{
    const QByteArray head = "<VantrixV2_config_file>";
    const QByteArray tail = "</VantrixV2_config_file>\n";
    QByteArray file = head + QByteArray("<a/>").repeated((size - head.size() - tail.size()) / 4);
    return file + QByteArray(size - file.size() - tail.size(), ' ') + tail;
}

// A file that reads as two: UTF-8 by its byte order mark, one comment to the end; but its
// declaration names UTF-16LE, and Qt's reader, handed the bytes, reads the declaration by the mark,
// then the rest anew as UTF-16LE from where it stood (byte 82): a root of `elements` elements of
// one attribute, one of whose value is a byte not valid in UTF-8. 932,000 of them (16.8 MB) took
// the analyser past 2.2 GB and held its start for minutes, weighed as the 33.5 MB of one comment.
QByteArray TwoEncodings(int elements)
{
    QByteArray file = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16LE\"?><!--";
    file += QByteArray(82 - file.size(), 'x');
    QStringEncoder utf16(QStringConverter::Utf16LE);
    const QString root = "<VantrixV2_config_file><a b='\u00ff'/>" + QString("<a b=''/>").repeated(elements - 1)
                       + "</VantrixV2_config_file>\n";
    return file + QByteArray(utf16.encode(root));
}

// One byte less than the size bound: the analyser's root holding `unit` again and again, after
// `before`, padded with spaces.
QByteArray Filled(const QByteArray& unit, const QByteArray& before = {})
{
    const QByteArray head = before + "<VantrixV2_config_file>";
    const QByteArray tail = "</VantrixV2_config_file>\n";
    const qint64 size = Configuration::kMaxFileBytes - 1;
    QByteArray file = head + unit.repeated((size - head.size() - tail.size()) / unit.size());
    return file + QByteArray(size - file.size() - tail.size(), ' ') + tail;
}

// What the user's analyser saved: enough to be worth keeping.
QByteArray UsersFile()
{
    QByteArray file = "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file>\n <VantrixMainWin>\n";
    for (int card = 0; card < 60; ++card)
        file += "  <Hardware factory=\"Vantrix-Tarvic\" name=\"Tarvic PMCII " + QByteArray::number(100000 + card)
              + "\">\n   <Trace factory=\"NuVel Ledgero\" name=\"Trace " + QByteArray::number(card)
              + "\"/>\n  </Hardware>\n";
    return file + " </VantrixMainWin>\n</VantrixV2_config_file>\n";
}

// The warnings of every category while it lives, as written to standard error; nothing is
// printed meanwhile.
class WarningLines {
public:
    WarningLines() : previous_(qInstallMessageHandler(&record)) { current() = this; }
    ~WarningLines()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QStringList lines;

private:
    static WarningLines*& current()
    {
        static WarningLines* installed = nullptr;
        return installed;
    }
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg && current())
            current()->lines.append(message);
    }
    QtMessageHandler previous_;
};

// The name the message gives the kept file.
QString KeptName(const QString& message)
{
    return QRegularExpression("a save moves it to (.+) first\\.").match(message).captured(1);
}

TEST_P(UnreadableDefaultFile, IsReportedAndMovedAsideWholeBeforeASave)
{
    const UnreadableCase& c = GetParam();
    ASSERT_TRUE(QDir().mkpath(home_.path() + "/tarvic"));
    const QString path = config()->getFilePath();
    c.make(path);
    const bool regular = QFileInfo(path).isFile();
    const QByteArray before = regular ? read(path) : QByteArray();

    WarningLines stderrLines;
    EXPECT_EQ(config()->load("default"), "");
    ASSERT_EQ(told.size(), 2);
    const Told& report = told.first();
    EXPECT_EQ(report.source, "Configuration");
    EXPECT_EQ(report.type, 3);
    // The reason first: a log view shows the start of a line.
    EXPECT_TRUE(report.message.endsWith(". The configuration file " + path + " could not be read."))
        << report.message.toStdString();
    EXPECT_TRUE(report.message.contains(QRegularExpression(c.reason))) << report.message.toStdString();
    EXPECT_EQ(told.last().source, "Configuration");
    EXPECT_EQ(told.last().type, 2);
    const QString kept = KeptName(told.last().message);
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(path)
                                                                       + R"(\.unreadable-\d{8}-\d{6})"))
                    .match(kept)
                    .hasMatch())
        << told.last().message.toStdString();
    EXPECT_EQ(stderrLines.lines, (QStringList{report.message, told.last().message})) << "on standard error too";
    EXPECT_TRUE(keptCopies().isEmpty()) << "nothing moved while nothing is saved";

    // The second load of a start meets the same file: no news.
    EXPECT_EQ(config()->load("default"), "");
    EXPECT_EQ(told.size(), 2);

    EXPECT_EQ(config()->save("default"), path);
    EXPECT_EQ(keptCopies(), QStringList{QFileInfo(kept).fileName()});
    EXPECT_EQ(QFileInfo(kept).isFile(), regular);
    if (regular) {
        EXPECT_EQ(read(kept), before);
    }
    EXPECT_EQ(config()->load("default"), path) << "the program's own file again";
    EXPECT_EQ(config()->save("default"), path);
    EXPECT_EQ(keptCopies().size(), 1);
    EXPECT_EQ(told.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableDefaultFile,
    ::testing::Values(
        // The parser's own position: the file ends inside the element it was reading.
        UnreadableCase{"cutOff",
                       [](const QString& path) {
                           QFile file(path);
                           ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                           file.write(UsersFile().left(4000));
                       },
                       R"(^Line \d+, column \d+: )"},
        UnreadableCase{"notXml",
                       [](const QString& path) {
                           QByteArray noise;
                           for (int i = 0; i < 4096; ++i)
                               noise += char((i * 7919 + 13) % 251);
                           QFile file(path);
                           ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                           file.write(noise);
                       },
                       R"(^Line \d+, column \d+: )"},
        UnreadableCase{"emptied",
                       [](const QString& path) {
                           QFile file(path);
                           ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                       },
                       R"(^Line \d+, column \d+: )"},
        // Opening a pipe to read would wait for a writer: the start would hang.
        UnreadableCase{"pipe",
                       [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
                       R"(^Not a regular file\. )"},
        UnreadableCase{"folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); },
                       R"(^Not a regular file\. )"},
        // The XML reader took over a minute over this one, and its document
        // overflows the stack when it is freed.
        UnreadableCase{"nested140000Levels",
                       [](const QString& path) {
                           writeFile(path, "<!DOCTYPE VantrixV2_config_file>\n<VantrixV2_config_file>"
                                               + QByteArray("<a>").repeated(140000)
                                               + QByteArray("</a>").repeated(140000) + "</VantrixV2_config_file>");
                       },
                       R"(^Elements nest deeper than 256 levels \(line 2\)\. )"},
        UnreadableCase{"unclosed300000",
                       [](const QString& path) { writeFile(path, QByteArray("<a>").repeated(300000)); },
                       R"(^Elements nest deeper than 256 levels \(line 1\)\. )"},
        // 14 s in the XML reader.
        UnreadableCase{"attributes90000",
                       [](const QString& path) {
                           QByteArray file = "<VantrixV2_config_file>\n<VantrixMainWin";
                           for (int i = 0; i < 90000; ++i)
                               file += " a" + QByteArray::number(i) + "=''";
                           writeFile(path, file + "/></VantrixV2_config_file>");
                       },
                       R"(^An element has more than 256 attributes \(line 2\)\. )"},
        UnreadableCase{"declaresADefault",
                       [](const QString& path) {
                           writeFile(path, "<!DOCTYPE VantrixV2_config_file [\n<!ATTLIST a b CDATA "
                                           "'c'>]><VantrixV2_config_file/>");
                       },
                       R"(^The document type declares <!ATTLIST \(line 2\)\. )"},
        // 4,000,000 elements: 84 s and 2.8 GB, then a start with nothing of it.
        UnreadableCase{"siblings16000000Bytes", [](const QString& path) { writeFile(path, Siblings(16000000)); },
                       R"(^There are more than 1000000 elements \(line 1\)\. )"},
        UnreadableCase{"siblingsOneByteBelowTheSizeBound",
                       [](const QString& path) { writeFile(path, Siblings(Configuration::kMaxFileBytes - 1)); },
                       R"(^There are more than 1000000 elements \(line 1\)\. )"},
        // Read whole, its document would take gigabytes.
        UnreadableCase{"tooLarge",
                       [](const QString& path) {
                           QFile file(path);
                           ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                           ASSERT_TRUE(file.resize(Configuration::kMaxFileBytes + 1));
                       },
                       R"(^The file is larger than 16777216 bytes\. )"},
        // Read by the mark, it is a comment; by the declaration, elements.
        UnreadableCase{"markAndDeclarationDisagree", [](const QString& path) { writeFile(path, TwoEncodings(1000)); },
                       R"(^The byte order mark reads UTF-8, the declaration UTF-16LE\. )"},
        UnreadableCase{"firstBytesAndDeclarationDisagree",
                       [](const QString& path) {
                           QStringEncoder utf16(QStringConverter::Utf16LE);
                           writeFile(path, utf16.encode(QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>"
                                                                       "<VantrixV2_config_file/>")));
                       },
                       R"(^The first bytes read UTF-16LE, the declaration UTF-8\. )"},
        // The first of the bytes not valid is named, where it stands: a character's first byte
        // followed by no continuation, on the third line.
        UnreadableCase{"bytesNotValidInTheirEncoding",
                       [](const QString& path) {
                           writeFile(path, "<VantrixV2_config_file>\n <VantrixMainWin>\n  <a b='\xE2(\xFF'/>\n"
                                           " </VantrixMainWin>\n</VantrixV2_config_file>\n");
                       },
                       R"(^Line 3, column 9: the byte 0xe2 is not valid UTF-8\. )"},
        // Past the first 64 KiB, which are looked at as a whole.
        UnreadableCase{"aByteNotValidFarIn",
                       [](const QString& path) {
                           writeFile(path, "<VantrixV2_config_file>\n" + QByteArray("<a/>\n").repeated(20000)
                                               + "<a b='\xC3\xA9\xFF'/></VantrixV2_config_file>\n");
                       },
                       R"(^Line 20002, column 8: the byte 0xff is not valid UTF-8\. )"},
        // Qt's decoder lets it through, and the document held '?' in its place.
        UnreadableCase{"aLoneSurrogateInUtf16",
                       [](const QString& path) {
                           writeFile(path,
                                     Encoded(QStringConverter::Utf16LE, "<VantrixV2_config_file><a b='")
                                         + Units(QStringConverter::Utf16LE, {0xD800})
                                         + Encoded(QStringConverter::Utf16LE, "x'/></VantrixV2_config_file>", false));
                       },
                       R"(^Line 1, column 30: the lone surrogate 0xd800 is not valid UTF-16LE\. )"},
        UnreadableCase{"aCharacterCutOffAtTheEnd",
                       [](const QString& path) { writeFile(path, "<VantrixV2_config_file/>\n\xE2\x82"); },
                       R"(^Line 2, column 1: the file ends inside a UTF-8 character\. )"},
        UnreadableCase{"unknownEncoding",
                       [](const QString& path) {
                           writeFile(path, "<?xml version='1.0' encoding='no-such-code'?>"
                                           "<VantrixV2_config_file/>");
                       },
                       R"(^The file is written in the encoding no-such-code, which is not known\. )"},
        // A declaration the reader reads as UTF-8 before it turns to EBCDIC for
        // the rest, which the walk would read otherwise.
        UnreadableCase{"declarationNotAscii",
                       [](const QString& path) {
                           writeFile(path, "<?xml version=\"1.0\" encoding=\"IBM037\"?>"
                                           "\x4c\x81\x6e\x4c\x61\x81\x6e");
                       },
                       R"(^The file is written in the encoding IBM037, which is not read\. )"},
        // Files of other kinds of node (attributes by the 256, comments, instructions) that fill the
        // size bound weigh less than the bound, which the densest file of traces sets (1.03 GB,
        // 0.37 GB, 0.58 GB): they load (NoFileWithinTheBoundsCostsMoreThanTheLargestFileTheProgramsWrite).
        // 6 MB, within the element and node bounds before the memory bound: 4.5 s and 1.6 GB.
        UnreadableCase{"elementsOfOneAttribute",
                       [](const QString& path) {
                           writeFile(path, "<VantrixV2_config_file>\n" + QByteArray("<a b=''/>").repeated(666666)
                                               + "</VantrixV2_config_file>\n");
                       },
                       R"(^The document would take more than 1292 MB \(line 2\)\. )"},
        UnreadableCase{"referencesToEntitiesNotDeclared",
                       [](const QString& path) {
                           writeFile(path, Filled("&e;", "<!DOCTYPE VantrixV2_config_file SYSTEM 'x.dtd'>\n"));
                       },
                       R"(^The document would take more than 1292 MB \(line 2\)\. )"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigurationTest, ADefaultFileTheUserCannotReadIsKeptBeside)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    ASSERT_TRUE(QDir().mkpath(home_.path() + "/tarvic"));
    const QString path = write("tarvic/VantrixV2.cfg", UsersFile());
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    EXPECT_EQ(config()->load("default"), "");
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told.first().message.contains("Permission denied")) << told.first().message.toStdString();
    EXPECT_EQ(config()->save("default"), path);
    const QString kept = KeptName(told.last().message);
    QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(read(kept), UsersFile());
}

// A default file that cannot be moved aside (here: its new name would be too long for the file
// system) is not saved over: the save is refused and says why, until the file loads.
TEST_F(ConfigurationTest, ADefaultFileThatCannotBeMovedAsideIsNotSavedOver)
{
    config()->setConfigName(QString(240, 'v'));
    ASSERT_TRUE(QDir().mkpath(home_.path() + "/tarvic"));
    const QString path = config()->getFilePath();
    const QByteArray cut = UsersFile().left(3000);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(cut);
    }
    EXPECT_EQ(config()->load("default"), "");
    ASSERT_EQ(told.size(), 2);

    EXPECT_EQ(config()->save("default"), "");
    EXPECT_TRUE(config()->errorString().startsWith(path + " is not saved over: it did not load and could not be moved"))
        << config()->errorString().toStdString();
    ASSERT_EQ(told.size(), 3);
    EXPECT_EQ(told.last().message, config()->errorString());
    EXPECT_EQ(read(path), cut);
    EXPECT_TRUE(keptCopies().isEmpty());

    // Mended by the user and loaded, it is the program's file again.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(UsersFile());
    }
    EXPECT_EQ(config()->load("default"), path);
    EXPECT_EQ(config()->save("default"), path);
}

// The move aside of a default file that did not load, on file systems with and without a rename
// that never replaces (NFS and some FUSE file systems answer it EINVAL) and with and without hard
// links (some FUSE file systems answer EPERM or ENOSYS): the file is kept whole beside, with its
// mode, and the file saved in its place has its mode, not the process's default.
struct MoveAsideCase {
    const char* name;
    int renameError; // what the rename answers; 0: the system's own rename
    int linkError;   // what the link answers; 0: the system's own link
    bool saved;
    int links; // how often the link was tried
};

TEST_F(ConfigurationTest, ADefaultFileIsMovedAsideWhereverTheFileSystemAllowsAndItsModeKept)
{
    const MoveAsideCase cases[] = {
        {"local file system", 0, 0, true, 0},
        {"NFS", EINVAL, 0, true, 1},
        {"no such system call", ENOSYS, 0, true, 1},
        {"FUSE without the flag", EOPNOTSUPP, 0, true, 1},
        {"FUSE without hard links", EINVAL, EPERM, true, 1},
        {"FUSE without either call", ENOSYS, ENOSYS, true, 1},
        {"not allowed", EACCES, 0, false, 0},
    };
    const mode_t umaskBefore = ::umask(022);
    ASSERT_TRUE(QDir().mkpath(home_.path() + "/tarvic"));
    for (const MoveAsideCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own each: the service keeps what it read of the last one.
        config()->setConfigName(QString("MoveAside%1").arg(&c - cases));
        const QString path = config()->getFilePath();
        const QByteArray cut = UsersFile().left(3000);
        writeFile(path, cut);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        told.clear();
        EXPECT_EQ(config()->load("default"), "");
        ASSERT_EQ(told.size(), 2);
        const QString kept = KeptName(told.last().message);
        int renames = 0;
        int links = 0;
        if (c.renameError != 0)
            config()->setRenameNoReplace([&renames, &c](const char*, const char*) {
                ++renames;
                errno = c.renameError;
                return -1;
            });
        config()->setHardLink([&links, &c](const char* from, const char* to) {
            ++links;
            if (c.linkError == 0)
                return ::link(from, to);
            errno = c.linkError;
            return -1;
        });

        if (c.saved) {
            EXPECT_EQ(config()->save("default"), path) << config()->errorString().toStdString();
            EXPECT_EQ(keptCopies(), QStringList{QFileInfo(kept).fileName()});
            EXPECT_EQ(read(kept), cut);
            struct stat keptMode {};
            ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &keptMode), 0);
            EXPECT_EQ(keptMode.st_mode & 07777, 0600u) << std::oct << (keptMode.st_mode & 07777);
            EXPECT_EQ(config()->load("default"), path) << "the program's own file";
            struct stat saved {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &saved), 0);
            EXPECT_EQ(saved.st_mode & 07777, 0600u) << std::oct << (saved.st_mode & 07777);
        } else {
            EXPECT_EQ(config()->save("default"), "");
            EXPECT_TRUE(config()->errorString().endsWith("(" + QString::fromLocal8Bit(std::strerror(EACCES)) + ")"))
                << config()->errorString().toStdString();
            EXPECT_EQ(read(path), cut) << "not saved over";
            EXPECT_TRUE(keptCopies().isEmpty());
        }
        EXPECT_EQ(renames, c.renameError != 0 ? 1 : 0);
        EXPECT_EQ(links, c.links);
        config()->setRenameNoReplace({});
        config()->setHardLink({});
    }
    ::umask(umaskBefore);
}

// Where neither a rename nor a link works, the copy goes only to a name it creates: a file that
// took the kept name meanwhile (here put there by the link, which then fails as FUSE's does) is
// left as it is, and the save is refused with the file not moved; nor is anything but a regular
// file copied.
TEST_F(ConfigurationTest, TheCopyOfAMoveAsideNeverWritesToAnotherName)
{
    ASSERT_TRUE(QDir().mkpath(home_.path() + "/tarvic"));
    config()->setConfigName("MoveAsideTaken");
    const QString path = config()->getFilePath();
    const QByteArray cut = UsersFile().left(2000);
    writeFile(path, cut);
    EXPECT_EQ(config()->load("default"), "");
    config()->setRenameNoReplace([](const char*, const char*) {
        errno = EINVAL;
        return -1;
    });
    config()->setHardLink([](const char*, const char* to) {
        QFile other(QFile::decodeName(to));
        EXPECT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        other.write("another program's file");
        errno = EPERM;
        return -1;
    });
    EXPECT_EQ(config()->save("default"), "");
    EXPECT_TRUE(config()->errorString().endsWith("(" + QString::fromLocal8Bit(std::strerror(EEXIST)) + ")"))
        << config()->errorString().toStdString();
    EXPECT_EQ(read(path), cut) << "neither saved over nor removed";
    const QStringList kept = keptCopies();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(read(home_.path() + "/tarvic/" + kept.first()), "another program's file");

    // A pipe at the default file: neither renamed, linked nor opened to be copied.
    config()->setConfigName("MoveAsidePipe");
    const QString pipe = config()->getFilePath();
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(config()->load("default"), "");
    config()->setHardLink([](const char*, const char*) {
        errno = EPERM;
        return -1;
    });
    EXPECT_EQ(config()->save("default"), "");
    EXPECT_TRUE(config()->errorString().endsWith("(" + QString::fromLocal8Bit(std::strerror(EINVAL)) + ")"))
        << config()->errorString().toStdString();
    EXPECT_TRUE(QFileInfo(pipe).exists() && !QFileInfo(pipe).isFile()) << "the pipe stays";
    config()->setRenameNoReplace({});
    config()->setHardLink({});
}

// A file the user named that does not load is reported and left where it is: no save goes there
// unless the user picks it.
TEST_F(ConfigurationTest, ANamedFileThatDoesNotLoadIsReportedAndLeftAlone)
{
    const QString path = write("mine.cfg", "<VantrixV2_config_file><cut");
    EXPECT_EQ(config()->load(path), "");
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().message.startsWith("Line 1, column ")) << told.first().message.toStdString();
    EXPECT_TRUE(told.first().message.contains("Nothing was loaded from it")) << told.first().message.toStdString();
    EXPECT_EQ(read(path), "<VantrixV2_config_file><cut");
    EXPECT_EQ(QDir(home_.path()).entryList({"mine.cfg*"}, QDir::Files), QStringList{"mine.cfg"});

    EXPECT_EQ(config()->load(home_.path() + "/gone.cfg"), "");
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told.last().message.contains("gone.cfg could not be read")) << told.last().message.toStdString();
}

// Messages told before a program has its log view wait for it, in order.
TEST_F(ConfigurationTest, MessagesWaitForTheSinkInOrder)
{
    config()->setMessageSink({});
    const QString first = write("first.cfg", "not xml");
    const QString second = write("second.cfg", "<still not");
    config()->load(first);
    config()->load(second);
    EXPECT_TRUE(told.isEmpty());
    config()->setMessageSink([this](const QString& source, const QString& message, int type) {
        told.append({source, message, type});
    });
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told.at(0).message.contains(first));
    EXPECT_TRUE(told.at(1).message.contains(second));
    config()->load(first);
    EXPECT_EQ(told.size(), 3) << "told at once";
}

} // namespace

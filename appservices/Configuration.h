#pragma once

#include <QString>

#include <functional>
#include <memory>

class QByteArray;
class QDomDocument;
class iSerialize;

// The program's XML configuration file: the plug-in search directories, the application style
// and one section per registered component. The default file is "<name>.cfg" in the user's
// configuration folder ($XDG_CONFIG_HOME/tarvic, ~/.config/tarvic when unset).
//
// A path argument is "default" (the default file), empty (the user picks a file) or a file path.
class Configuration {
public:
    // Asks the user for a file to open (save false) or to write (save true); empty when cancelled.
    using FileChooser = std::function<QString(const QString& caption, bool save)>;
    // Where a program shows what the user must hear of (type 1 information, 2 warning, 3 error).
    using MessageSink = std::function<void(const QString& source, const QString& message, int type)>;
    // Renames `from` to `to` unless something is at `to`: 0, or -1 with errno set.
    using RenameNoReplace = std::function<int(const char* from, const char* to)>;
    // Gives the file `from` the second name `to` unless something is at `to`: 0, or -1 with errno.
    using HardLink = std::function<int(const char* from, const char* to)>;

    // The deepest nesting of elements a configuration file may have, the root counted, and the
    // most attributes on one element. The programs write a few levels and fewer than twenty
    // attributes; a file past either is not parsed (checkXmlBounds) and does not load. Any tree
    // within them is copied and freed by recursions of a few hundred frames at most.
    static constexpr int kMaxDepth = 256;
    static constexpr int kMaxAttributes = 256;
    // The most elements a configuration file may have, the root counted; a file with more is not
    // parsed. The largest file the programs write is the analyser's, with every card and trace at
    // its limits:
    // - 14 cards (the card API lists 8 PCI slots and 6 USB cards), each 2,084 elements: its own,
    //   the sections of controllers, transmit buffers and trigger lines, 16 controllers (FlexRay
    //   and CAN, indices 0 to 7 each), one transmit buffer for each of the 128 message buffers of
    //   each controller (2,048; the table itself takes any number) and two trigger lines of 8;
    // - 8 traces a card (the tree takes any number), each 4,139 elements: its own, 6 columns, 4
    //   settings, the log file, and the filter's own with its 30, whose lists hold every frame id
    //   (2,048) and one CAN id entry for each standard identifier (2,048; the dialog takes any
    //   number);
    // - a dozen of the root, the log view and the window, and the search directories.
    // 14 x (2,084 + 8 x 4,139) = 492,744 elements; the bound is about twice that. The update
    // program writes fewer than twenty. A refused file stops the walk at the element past the
    // bound, so it costs no more than 1,000,000 elements of walking, never a document.
    static constexpr int kMaxElements = 1000000;
    // The most memory the document of a configuration file may take, in bytes of the heap, as
    // checkXmlBounds weighs it (XmlBounds.h: what Qt's document holds for each kind of node and
    // each string, measured); a file whose document would take more is not parsed. A node does
    // not cost the same whatever its kind: an element 272 bytes, an element with attributes 1,760
    // more for the map of its attributes and 448 for each attribute with the text node of its
    // value, a text, a comment or a CDATA section 208, a processing instruction 240, each with
    // one-character strings, each character more two bytes. The ceiling is the heaviest file the
    // programs write within kMaxFileBytes: the largest file above, its 492,758 elements (33,423
    // with attributes, 251,956 attributes in all) and 458,951 texts (1,455,621 nodes), with its
    // texts as long as the size bound lets them be where they weigh most. With every payload empty
    // it is 15.9 MB and weighs 417,545,264 bytes; a text weighs in steps of 16 bytes for eight
    // characters, 32 at least, so its first characters weigh most: a byte of payload on each CAN
    // buffer makes it 418,004,016, 14 words on each FlexRay buffer 419,609,648 (16.7 MB). Filled to
    // the size bound (9 words on each FlexRay buffer, 6 bytes on each CAN buffer, which weigh what
    // 8 do, and 1,419 characters more in the path of each trace's log file) it weighs 420,387,376,
    // and Qt's document of it, parsed on its own, holds as much but for a few kilobytes of its own
    // (glibc's heap in use, mallinfo2, before and after). Payloads at their longest (127 words)
    // would take 23 MB, past the size bound. The bound leaves the heaviest file 12,624 bytes for
    // where the steps of its other texts (names and paths) fall, a few kilobytes at most, so no
    // file within it costs Qt's document more than the heaviest file the programs write: of
    // 666,666 elements of one attribute (6 MB), whose document would hold 1.6 GB, the 171,732nd is
    // refused. The update program's files weigh a few kilobytes. Past the largest file's counts
    // (more than 8 traces on a card, more CAN id entries in a filter, which the analyser takes in
    // any number) a file loads as long as it is within the bounds: some 3,900 traces with their
    // settings and empty filter lists, each 1.4 KB of the file weighing 108 KB.
    static constexpr qint64 kMaxCost = 420400000;
    // The largest configuration file read at all: the programs write a few kilobytes, and the XML
    // reader's document of a file takes many times its size in memory. It is read with this
    // bound (never more than one byte past it) and parse refuses more, whoever calls it.
    static constexpr qint64 kMaxFileBytes = 16 << 20;

    // What parse made of a file: `why` is empty when the document holds it; otherwise `line` and
    // `column` are those of the XML reader's message, or 0 when it did not get to read.
    struct Parsed {
        QString why;
        int line = 0;
        int column = 0;
    };
    // The file's bytes as a document: refused unread when there are more than kMaxFileBytes of
    // them; decoded as the XML reader decodes them, refused unread when they hold bytes not valid
    // in their encoding (`line` and `column` those of the first), when a byte order mark and a
    // declaration name different encodings, when they nest deeper than kMaxDepth, have more than
    // kMaxAttributes on an element or more than kMaxElements in all, would take a document of more
    // than kMaxCost, or declare anything in their document type (checkXmlBounds), else the very
    // text weighed is parsed.
    static Parsed parse(const QByteArray& bytes, QDomDocument& document);

    static Configuration* Instance();
    virtual ~Configuration();

    // Starts a fresh, empty document; anything read before is dropped.
    void setConfigName(QString name);
    // The root element's name, "<name>_config_file".
    QString getConfigName();
    QString getFilePath();
    bool getCfgFileExisted();

    // The path read, or empty when there was nothing to read, it did not open or it did not parse.
    // A file that is there but does not load is reported (file, line and column of a parse error)
    // on standard error and to the message sink. Such a default file is never saved over: the
    // next save to it first moves it to "<file>.unreadable-<date>-<time>" (named in a second
    // message, a warning), and a save that cannot move it is refused. Where the file system refuses
    // such a rename (NFS, some FUSE file systems: EINVAL), the file gets the new name as a second
    // link and loses the old one, which never replaces anything either; where it cannot link
    // either (some FUSE file systems), a regular file is copied to the new name, created for the
    // copy, and the original removed. The file then saved has the mode of the one moved aside.
    // A file read again before the event loop's next pass, with the same bytes, is not parsed
    // again: the read takes the document the read before built (a start reads its file twice in
    // a row, and the largest file takes seconds to parse), unless a load has handed a section
    // a node of it.
    QString readFile(QString path);
    // Reads and applies: the default file also sets the search directories and the style; every
    // file restores the registered sections. A failure selects the fallback style.
    QString load(QString path);
    // The path written, or empty when nothing was chosen, when the file would not be read back
    // (parse would refuse its bytes: told, with the reason) or could not be written whole; a file
    // that was there stays as it was unless the new one was written whole. The new file has the
    // mode of the one it replaces.
    QString save(QString path);
    // Why the last read or save failed; empty after one that succeeded or was cancelled.
    QString errorString() const;
    // How many files the reads have had parsed (parse), whether they loaded or not: a read that
    // took the document already built counts none. Tests see with it that it was taken.
    int parses() const;

    // The first registration of a key holds; the section must outlive every load and save, or
    // leave before it goes.
    void registerSerializeIf(QString key, iSerialize* section);
    // Removes the key when `section` holds it: a section destroyed before the program's end.
    void unregisterSerializeIf(QString key, iSerialize* section);

    void loadPluginPathes();
    void loadStyle();

    // Replaces the file dialogs; an empty chooser restores them.
    void setFileChooser(FileChooser chooser);
    // Hands the messages held so far to `sink`, then every new one; an empty sink holds them
    // again (the last few only) until the next sink.
    void setMessageSink(MessageSink sink);
    // Replaces the rename of a move aside (renameat2 with RENAME_NOREPLACE); an empty one restores
    // it. Tests make it fail as a file system without that rename does.
    void setRenameNoReplace(RenameNoReplace rename);
    // Replaces the link of a move aside where the rename was refused (link()); an empty one
    // restores it. Tests make it fail as a file system without hard links does.
    void setHardLink(HardLink link);

private:
    Configuration();
    QString choose(const QString& path, const QString& caption, bool save);
    // Reports a file that is there but did not load; a default file is kept from being saved over.
    void unreadable(const QString& path, bool isDefault, const QString& why);
    bool moveAside(const QString& path);
    void tell(const QString& message, int type);

    struct Private;
    std::unique_ptr<Private> d;
};

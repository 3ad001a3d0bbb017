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
    // parsed. The analyser's tree takes any number of traces, each 12 elements without a filter
    // (its own, 6 columns, 4 settings, the log file) and 43 with one and its empty lists (the filter,
    // its 30 children), so the size bound is what limits its files:
    // - 10,000 traces on a card with the settings a trace is saved with are 430,011 elements in
    //   15 MB; as many as fit in kMaxFileBytes, 11,282 traces of one-character names, 485,137;
    // - the most elements a file of the analyser's holds within kMaxFileBytes are CAN id entries
    //   of one character (a filter takes any number), 25 bytes a line: fewer than 671,089;
    // - the heaviest file of cards at their limits (14 cards, each with 16 controllers, a transmit
    //   buffer for each of their 2,048 message buffers, two trigger lines, and 8 traces whose
    //   filters list every frame id and 2,048 CAN id entries) is 492,744 elements.
    // The bound is half as much again as the most of these. The update program writes fewer than
    // twenty. A refused file stops the walk at the element past the bound, so it costs no more than
    // 1,000,000 elements of walking, never a document.
    static constexpr int kMaxElements = 1000000;
    // The most memory the document of a configuration file may take, in bytes of the heap, as
    // checkXmlBounds weighs it (XmlBounds.h: what Qt's document holds for each kind of node and
    // each string, measured); a file whose document would take more is not parsed. A node does
    // not cost the same whatever its kind: an element 272 bytes, an element with attributes 1,760
    // more for the map of its attributes and 448 for each attribute with the text node of its
    // value, a text, a comment or a CDATA section 208, a processing instruction 240, each with
    // one-character strings, each character more two bytes.
    // The size bound limits the files the programs write, and the bound on memory follows from it:
    // the densest weight per byte of the file the programs write, times kMaxFileBytes. The densest
    // is the analyser's trace, which the tree takes in any number: one saved without a filter (the
    // filter plug-in missing) with a name of one character and its columns' widths not stored
    // ("0") is 441 bytes of the file weighing 33,856 (76.8 a byte); with its filter and the
    // filter's empty lists 1,487 bytes weighing 108,464 (72.9); the log file's path and a longer
    // name add bytes weighing less (two a character), as do the card's sections (a transmit buffer
    // 55 a byte, a CAN id entry 17). As many traces without a filter as fit in kMaxFileBytes on one
    // card (38,042) weigh 1,287,956,480; with their filters (11,282) 1,223,697,376; 10,000 with
    // the settings a trace is saved with (names "Trace 1" to "Trace 10000", 15.0 MB) 1,084,806,528,
    // and the heaviest file of cards at their limits, filled to the size bound with payloads and
    // paths, 420,387,376. The bound is 77 a byte of kMaxFileBytes, rounded up to a megabyte: it
    // leaves the heaviest trace file 4,043,520 bytes (0.3%) for where the steps of its texts fall
    // and for what the window's section adds, so every file the programs write within
    // kMaxFileBytes loads. Any file within the bounds costs Qt's document no more than this bound,
    // 1.3 GB (the weights are what it holds but for its own few kilobytes): a hostile file of
    // elements of one attribute each, 10 bytes a line, reaches it at some 521,000 elements (5 MB)
    // and is refused at the next. The update program's files weigh a few kilobytes.
    static constexpr qint64 kMaxCost = 1292000000;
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
    // mode of the one it replaces. The bytes of a file that would not be read back are written to
    // "<file>.unsaved-<date>-<time>" (mode 0600) instead, named in the message; each start that
    // loads the default file tells (a warning) of every such file of it newer than the file itself.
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
    void tellUnsaved(const QString& path);
    void tell(const QString& message, int type);

    struct Private;
    std::unique_ptr<Private> d;
};

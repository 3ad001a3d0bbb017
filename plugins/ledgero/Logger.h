#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class LogWriter;
class QDomElement;
class TarvicPacket;

// The text log of a data trace: while a measurement runs with logging enabled, one line per
// accepted packet after a header line, in a file created anew or truncated at every start or
// resume. Lines are formatted into a reusable buffer here and written by a thread of their own.
//
// Only regular files are written, new or existing: anything else (a folder, a FIFO, a device) is
// refused without being opened for writing. A path read from a configuration that names a
// non-empty file whose first line is not the log header is refused and the file left as it is; a
// path picked in the dialog is written as chosen (the save dialog asked before overwriting). A
// file that cannot be opened, and the first failed write, end the writing of the run; both are
// told by loggingFailed(error) and errorString().
class Logger : public QObject {
    Q_OBJECT
public:
    static constexpr char kHeader[] = "Timestamp ID.Cycle Channel Length Data Flags HeaderCrc\n";

    explicit Logger(QObject* parent = nullptr);
    ~Logger() override;

    // Begins a logging run: 0, or -1 when logging is enabled but the file could not be opened.
    int start();
    // Ends the run: everything accepted is written and the file closed. Always 0.
    int stop();

    // The attributes "path" and "enabled" of the trace's element "Logger".
    virtual void save(QDomElement& element);
    // An element without a path clears the path and changes nothing else.
    virtual void load(QDomElement& element);

    const QString& getPath() const { return path_; }
    bool isEnabled() const { return enabled_; }
    bool isRunning() const { return running_; }
    // A run is writing its file: open, and nothing failed yet.
    bool isWriting() const;
    // Why the last run's file was not written, or stopped being written; empty when it was.
    QString errorString() const { return error_; }

signals:
    void loggingEnabled(bool state);
    // The file of the current run could not be opened or written; empty: nothing failed.
    void loggingFailed(const QString& error);

public slots:
    // The log settings dialog; while a run goes on it only shows them.
    void showDialog();
    // Writes the record's log line while the run has its file.
    void write(TarvicPacket* item);

private:
    enum class Origin { Chosen, Configuration };

    void closeFile();
    void checkWriter();
    void setError(const QString& error);
    void settingsChanged();

    QString path_;
    bool enabled_ = false;
    bool running_ = false;
    // Where the path came from: a configuration's path is checked before it is truncated.
    Origin origin_ = Origin::Chosen;
    std::unique_ptr<LogWriter> writer_;
    QString filePath_; // the path the writer's file was opened with
    // Hands what is formatted to the writer now and then, and notices a failed write.
    QTimer flushTimer_;
    QString error_;
};

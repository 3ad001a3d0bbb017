#pragma once

// What the firmware tests share: every signal of a writer as text, in order; images of a size;
// standard output caught while a console sink writes.

#include "plugins/mantlet/FirmwareWriter.h"

#include <QByteArray>
#include <QObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace firmwaretest {

// The signals of a writer, connected directly: they are read only after the writer has ended.
class Recorder {
public:
    explicit Recorder(FirmwareWriter& writer)
    {
        QObject::connect(&writer, &FirmwareWriter::progressMessage,
                         [this](const QString& text) { events.push_back("message " + text.toStdString()); });
        QObject::connect(&writer, &FirmwareWriter::progress,
                         [this](int value) { events.push_back("progress " + std::to_string(value)); });
        QObject::connect(&writer, &FirmwareWriter::busyState,
                         [this](bool state) { events.push_back(state ? "busy 1" : "busy 0"); });
        QObject::connect(&writer, &FirmwareWriter::completed,
                         [this](bool state) { events.push_back(state ? "completed 1" : "completed 0"); });
        QObject::connect(&writer, &FirmwareWriter::setTrayInfo,
                         [this](const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon) {
                             events.push_back("tray " + title.toStdString() + " | " + text.toStdString() + " | "
                                              + std::to_string(int(icon)));
                         });
    }

    // The events that start with `kind` ("message", "progress", ...), without it.
    std::vector<std::string> only(const std::string& kind) const
    {
        std::vector<std::string> picked;
        for (const std::string& event : events)
            if (event.compare(0, kind.size() + 1, kind + " ") == 0)
                picked.push_back(event.substr(kind.size() + 1));
        return picked;
    }

    std::vector<std::string> events;
};

// An image of `size` bytes none of whose blocks or words is erased flash.
inline QByteArray imageOf(qsizetype size, uint8_t seed = 1)
{
    QByteArray image(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        image[i] = char((i * 7 + seed) & 0x7F);
    return image;
}

// Standard output, as a file descriptor, goes to a file while the object lives; text() reads it.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture()
    {
        restore();
        std::fclose(file_);
    }
    std::string text()
    {
        restore();
        std::string out;
        std::rewind(file_);
        char chunk[4096];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
            out.append(chunk, n);
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

} // namespace firmwaretest

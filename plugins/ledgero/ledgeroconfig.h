#pragma once

#include <QMetaType>
#include <QString>

#include <array>

// The view settings of a trace as its configuration section stores them. A plain value; a value
// made without arguments holds what a section without these elements reads as.
struct ledgeroconfig {
    // One of the first six columns: shown or hidden, and its width in pixels (0: not stored, the
    // view keeps its own).
    struct ColumnState {
        bool visible = true;
        int size = 0;
        bool operator==(const ColumnState&) const = default;
    };
    static constexpr int kColumnStates = 6;
    // The element names of the six columns, in column order.
    static constexpr std::array<const char*, kColumnStates> columnNames = {"Timestamp", "Id", "Channel",
                                                                           "Length", "Data", "Flags"};

    std::array<ColumnState, kColumnStates> columns{};
    bool hex = true;
    bool alternatingRowColor = true;
    int updateRate = 500; // ms
    QString mode;         // the text of the mode selector

    bool operator==(const ledgeroconfig&) const = default;
};

Q_DECLARE_METATYPE(ledgeroconfig)

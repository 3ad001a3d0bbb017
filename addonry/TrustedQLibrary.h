#pragma once

// A QLibrary loaded under the one trust rule for code loaded at run time (platform/TrustedLibrary.h).
// Header only: the card API wrapper, which does not link the plug-in manager, loads its library
// through it too.

#include "platform/TrustedLibrary.h"

#include <QFile>
#include <QLibrary>
#include <QString>

#include <dlfcn.h>

// How loadTrustedLibrary went.
struct TrustedLoad {
    bool loaded = false;
    // The rule refused the library (error says why).
    bool refused = false;
    // Another QLibrary on the same file holds it loaded: this one resolves through that one's
    // handle and must not be unloaded, since Qt would close the library under the other holder.
    bool shared = false;
    // Why it is not loaded: a refusal in the rule's words ("PATH: not loaded, REASON"), any other
    // failure as QLibrary words a failed load.
    QString error;
};

// Loads the library at `path` (a full path) into `library`: the rule checks it and loads it by its
// real path, then `library` takes that name and finds the library already loaded (it opens no file
// of its own, so it cannot load anything the rule did not check); the rule's own hold on it is
// let go. `library`'s file name becomes the real path.
inline TrustedLoad loadTrustedLibrary(QLibrary& library, const QString& path)
{
    TrustedLoad result;
    const QLibrary::LoadHints hints = library.loadHints();
    const int flags = (hints & QLibrary::ResolveAllSymbolsHint ? RTLD_NOW : RTLD_LAZY)
                      | (hints & QLibrary::ExportExternalSymbolsHint ? RTLD_GLOBAL : RTLD_LOCAL);
    const platform::TrustedLibrary checked = platform::TrustedLibrary::load(QFile::encodeName(path).toStdString(), flags);
    result.refused = checked.refused();
    if (!checked) {
        const QString why = QString::fromLocal8Bit(checked.error());
        result.error = checked.refused() ? why : QLibrary::tr("Cannot load library %1: (%2)").arg(path, why);
        return result;
    }
    library.setFileName(QFile::decodeName(checked.path().c_str()));
    result.shared = library.isLoaded();
    if (!result.shared && !library.load()) {
        result.error = library.errorString();
        return result;
    }
    result.loaded = true;
    return result;
}

// The library file's own version, read from the file by whoever asks for its version.
#include "platform/FileVersion.h"

TV_EMBED_FILE_VERSION(TV_VERSION_MAJOR, TV_VERSION_MINOR, TV_VERSION_PATCH, TV_VERSION_TWEAK);

#ifndef TV_PROTOCOL_C_COMPAT_H
#define TV_PROTOCOL_C_COMPAT_H

/* What a header shared by C and C++ code needs: a layout check both languages accept, and
   enumerations that are 32 bits wide in both (C cannot fix an enumeration's width, so C names
   the width in a typedef and the values as constants). */

#ifdef __cplusplus
#define TV_STATIC_ASSERT(condition) static_assert(condition, #condition)
#define TV_ENUM32(name) enum name : uint32_t
#else
#define TV_STATIC_ASSERT(condition) _Static_assert(condition, #condition)
#define TV_ENUM32(name) \
    typedef uint32_t name; \
    enum
#endif

#endif

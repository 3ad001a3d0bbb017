#ifndef TV_EXAMPLES_SECONDS_ARGUMENT_H
#define TV_EXAMPLES_SECONDS_ARGUMENT_H

/* The one argument of the C examples that watch the buses for a while: [--seconds N]. */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads --seconds N (0 to 3600) into *seconds: 0 when the arguments are fine, 1 for --help, 2 for
   anything else, each told on standard error with the program's name. */
static inline int ParseSeconds(const char* program, int argc, char** argv, unsigned* seconds)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char* end = NULL;
            errno = 0;
            const unsigned long value = strtoul(argv[++i], &end, 10);
            if (errno != 0 || end == argv[i] || *end != '\0' || argv[i][0] == '-' || value > 3600) {
                fprintf(stderr, "%s: --seconds takes a whole number from 0 to 3600\n", program);
                return 2;
            }
            *seconds = (unsigned)value;
        } else {
            fprintf(stderr, "usage: %s [--seconds N]\n", program);
            return strcmp(argv[i], "--help") == 0 ? 1 : 2;
        }
    }
    return 0;
}

#endif

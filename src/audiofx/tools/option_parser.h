// Command-line style option parser used for the filters' option strings
// (argv[0] is the filter's name, parsing starts at index 1).
#pragma once

#include <stdint.h>

enum {
  GETOPT_NO_ARGUMENT = 0,
  GETOPT_REQUIRED_ARGUMENT = 1,
  GETOPT_OPTIONAL_ARGUMENT = 2,
};

enum {
  GETOPT_FLAG_REPORT_ERRORS = 1,  // log warnings at level 4
  GETOPT_FLAG_LONG_ONLY = 2,      // long options may follow a single dash
};

typedef struct getopt_option {
  const char* name;
  int32_t has_arg;  // GETOPT_*_ARGUMENT
  int32_t* flag;    // when set, receives val and getopt returns 0
  int32_t val;
} getopt_option;

typedef struct getopt_state {
  int32_t argc;
  char** argv;
  const char* shortopts;
  const getopt_option* longopts;  // ended by a record with a NULL name
  int32_t flags;
  const char* curpos;  // position inside the current word, NULL between words
  int32_t ind;         // next word
  int32_t opt;         // last option found
  const char* arg;     // its argument
  int32_t lngind;      // position of the last long option found, else -1
} getopt_state;

void getopt_init(int32_t argc, char** argv, const char* shortopts, const getopt_option* longopts, int32_t flags,
                 int32_t first, getopt_state* state);

// Next option: its character, a long option's value (or 0 after storing it at
// the flag address), '?' on an error, ':' or '?' for a missing argument, -1
// at the end of the options.
int getopt(getopt_state* state);

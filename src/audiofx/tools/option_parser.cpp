/*
 * Implements a getopt-style scanner whose position lives entirely in a getopt_state, so separate
 * parses do not interfere. getopt_init fills the state. Each getopt call looks at argv[ind], first
 * trying long options through parse_long, then walking clustered short options through curpos.
 * Long options are tried when the word starts with "--", or with one dash under
 * GETOPT_FLAG_LONG_ONLY. Scanning stops at the first non-option word, a lone "-" or "--" (which is
 * consumed); words are never reordered.
 */
#include "audiofx/tools/option_parser.h"

#include <assert.h>
#include <string.h>

#include "audiofx/tools/audio_effect_log.h"

void getopt_init(int32_t argc, char** argv, const char* shortopts, const getopt_option* longopts, int32_t flags,
                 int32_t first, getopt_state* state) {
  assert(argc >= 0);
  assert(argv != NULL);
  assert(shortopts);
  assert(first >= 0);
  assert(first <= argc);
  assert(state);
  // The runtime checks repeat the asserts because assert compiles out under NDEBUG. On bad
  // arguments the state stays zeroed, and getopt then rejects it for its NULL argv.
  if (!state) return;
  memset(state, 0, sizeof(*state));
  if (argc < 0 || !argv || !shortopts || first < 0 || first > argc) return;
  state->argc = argc;
  state->argv = argv;
  // A leading '+' or '-' is skipped with no further effect. A ':' right after it then selects ':'
  // as the missing-argument result.
  state->shortopts = (shortopts[0] == '+' || shortopts[0] == '-') ? shortopts + 1 : shortopts;
  state->longopts = longopts;
  state->flags = flags;
  state->curpos = NULL;
  state->ind = first;
  state->opt = '?';
  state->arg = NULL;
  state->lngind = -1;
}

namespace {

#define GETOPT_WARN(state, ...)                                                          \
  do {                                                                                   \
    if ((state)->flags & GETOPT_FLAG_REPORT_ERRORS) AE_LOG(AE_LOG_WARNING, __VA_ARGS__); \
  } while (0)

int missing_argument_result(const getopt_state* state) { return state->shortopts[0] == ':' ? ':' : '?'; }

// Tries the current word as a long option. Returns 1 with *result set when it
// was handled, 0 when short options should be tried instead.
int parse_long(getopt_state* state, int* result) {
  const char* word = state->argv[state->ind];
  bool double_dash = word[1] == '-';
  const char* name = word + (double_dash ? 2 : 1);
  size_t name_len = strcspn(name, "=");
  // A single-dash word with a one-letter name, such as "-a" or "-a=1", is left to the short
  // options even in long-only mode.
  if (!double_dash && name_len < 2) return 0;

  int match = -1;
  int candidates = 0;
  // An exact name wins at once; otherwise every prefix match is counted and the first one kept.
  // Example: with "mode" and "model", "--mod" is ambiguous while "--mode" stops at "mode".
  for (int i = 0; state->longopts[i].name; i++) {
    const char* option = state->longopts[i].name;
    if (strncmp(option, name, name_len) != 0) continue;
    if (strlen(option) == name_len) {
      match = i;
      candidates = 1;
      break;
    }
    if (match < 0) match = i;
    candidates++;
  }

  if (candidates == 0) {
    // An unknown single-dash word falls back to the short options.
    if (!double_dash) return 0;
    GETOPT_WARN(state, "unrecognized option '%s'", word);
    state->ind++;
    state->opt = '?';
    *result = '?';
    return 1;
  }
  if (candidates > 1) {
    GETOPT_WARN(state, "option '%s' is ambiguous; possibilities:", word);
    for (int i = 0; state->longopts[i].name; i++) {
      if (strncmp(state->longopts[i].name, name, name_len) == 0)
        GETOPT_WARN(state, " '%s%s'", double_dash ? "--" : "-", state->longopts[i].name);
    }
    state->ind++;
    state->opt = '?';
    *result = '?';
    return 1;
  }

  const getopt_option* option = &state->longopts[match];
  state->ind++;
  // Only the "=value" form supplies an optional argument; the next word is never taken for it.
  if (name[name_len] == '=') {
    if (option->has_arg == GETOPT_NO_ARGUMENT) {
      GETOPT_WARN(state, "option '%s' doesn't allow an argument", option->name);
      state->opt = '?';
      *result = '?';
      return 1;
    }
    state->arg = name + name_len + 1;
  } else if (option->has_arg == GETOPT_REQUIRED_ARGUMENT) {
    // ind already points past the option here, so the missing word is argv[ind].
    if (state->ind >= state->argc || !state->argv[state->ind]) {
      GETOPT_WARN(state, "option '%s' requires an argument", option->name);
      *result = missing_argument_result(state);
      state->opt = *result;
      return 1;
    }
    state->arg = state->argv[state->ind];
    state->ind++;
  }
  state->lngind = match;
  if (option->flag) {
    *option->flag = option->val;
    *result = 0;
  } else {
    *result = option->val;
  }
  state->opt = *result;
  return 1;
}

}  // namespace

int getopt(getopt_state* state) {
  if (!state) {
    // A fatal message aborts only when logging is on and the level passes the threshold; otherwise
    // -1 is returned.
    AE_LOG(AE_LOG_FATAL, "getopt called with state=NULL");
    return -1;
  }
  assert(state->argc >= 0);
  assert(state->argv != NULL);
  assert(state->shortopts);
  assert(state->ind >= 0);
  assert(state->ind <= state->argc + 1);
  if (state->argc < 0 || !state->argv || !state->shortopts || state->ind < 0 || state->ind > state->argc + 1) {
    AE_LOG(AE_LOG_FATAL, "getopt called with invalid information");
    state->curpos = NULL;
    return -1;
  }

  state->arg = NULL;
  state->lngind = -1;

  // A NULL entry in argv ends the options like the end of the array.
  const char* word = state->ind < state->argc ? state->argv[state->ind] : NULL;
  // ind stays on the non-option word, so the caller's operands start there.
  if (!word || word[0] != '-' || word[1] == '\0') {
    state->curpos = NULL;
    return -1;
  }
  // "--" ends the options only as a word of its own, never inside a cluster.
  if (!state->curpos && word[1] == '-' && word[2] == '\0') {
    state->curpos = NULL;
    state->ind++;
    return -1;
  }

  // Long options are tried only at the start of a word, never partway through a cluster.
  if (state->longopts && !state->curpos && (word[1] == '-' || (state->flags & GETOPT_FLAG_LONG_ONLY))) {
    int result = 0;
    if (parse_long(state, &result)) return result;
  }

  if (!state->curpos) state->curpos = word + 1;
  char c = *state->curpos++;
  state->opt = (unsigned char)c;
  // ':' is never an option, since it marks arguments in shortopts.
  const char* spec = c == ':' ? NULL : strchr(state->shortopts, c);
  bool at_end = *state->curpos == '\0';

  if (!spec) {
    GETOPT_WARN(state, "invalid option -- '%c'", c);
    // Inside a cluster curpos is kept, so "-xq" with an unknown x gives '?' and then q on the next
    // call.
    if (at_end) {
      state->ind++;
      state->curpos = NULL;
    }
    state->opt = '?';
    return '?';
  }

  if (spec[1] != ':') {
    if (at_end) {
      state->ind++;
      state->curpos = NULL;
    }
    return (unsigned char)c;
  }

  // The option takes an argument: the rest of the word, else the next word
  // unless the argument is optional.
  if (!at_end) {
    // The rest of the word is the argument for both kinds: "-ofile" gives "file".
    state->arg = state->curpos;
    state->ind++;
    state->curpos = NULL;
    return (unsigned char)c;
  }
  state->ind++;
  state->curpos = NULL;
  // An optional argument with nothing attached leaves arg NULL and does not take the next word.
  if (spec[2] == ':') return (unsigned char)c;
  if (state->ind >= state->argc || !state->argv[state->ind]) {
    GETOPT_WARN(state, "option requires an argument -- '%c'", c);
    int result = missing_argument_result(state);
    state->opt = result;
    return result;
  }
  // Example: "-o file" takes "file" and moves ind past both words.
  state->arg = state->argv[state->ind];
  state->ind++;
  return (unsigned char)c;
}

# Wine's environment for every Windows program of the project (sourced, with
# WINEPREFIX set by the caller): no debug output, no Mono or Gecko prompts, and
# no debugger, so that a crash ends the program at once with a failure instead
# of leaving it waiting in winedbg. Wine reads the ANSI code page from the
# locale: the programs run with LC_ALL=ja_JP.UTF-8 (code page 932), set by each
# caller for Wine alone, since a shell that has it set warns while the locale
# does not exist yet.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

#!/bin/bash
# SQL tests of sql/helpers.sql and sql/uninstall-helpers.sql: the cases of
# tests/sql/helpers/, run by tests/sql/run.sh over either module.
#
#   tests/sql/helpers.sh [--legacy | --udr] MODULE [--results DIR]
exec "$(dirname "$0")/run.sh" "$@" helpers

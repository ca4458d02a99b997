#!/usr/bin/python3
"""The program a dial script's extern runs in the tests: copies the modem
simulator's transcript as it stands now (DIR/events) into DIR/marker, so a
test can see what the line was doing while the program ran.

  note_line_state.py DIR
"""
import os
import shutil
import sys

shutil.copy(os.path.join(sys.argv[1], "events"), os.path.join(sys.argv[1], "marker"))

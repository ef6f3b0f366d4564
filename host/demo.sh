#!/bin/sh
# The demo: both drivers against the simulators. Filled in as the drivers
# become complete.
echo "The drivers are not complete yet: the demo arrives with the host program."

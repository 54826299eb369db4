#!/usr/bin/env bash
# $GVR_PLANTED_COMMENT is in a comment only.
own=1
OWN_UPPER=2
echo "$own $OWN_UPPER ${GVR_PLANTED_SCRIPT:-1} $PWD"
GVR_PLANTED_LISTED=1 bash -c true

/*
 * Identifiers of the string resources that the Win32 helper tests load.
 */
#pragma once
#define IDS_TEST_GREETING 101
#define IDS_TEST_SHORT 102
#define IDS_TEST_LONG 103

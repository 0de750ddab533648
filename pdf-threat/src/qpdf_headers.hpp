#pragma once
// qpdf's headers, included in one place with the settings they ask of their users.

// Pointer holders behave as plain shared pointers.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif

// qpdf 11.3's JSON.hh does not compile with clang 14 in C++20 mode (a vector of the class being
// defined is destroyed in a nested class's defaulted virtual destructor). The scan uses nothing of
// qpdf's JSON, so under clang that header is replaced by a declaration of the class.
#if defined(__clang__) && !defined(JSON_HH)
#define JSON_HH
class JSON;
#endif

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

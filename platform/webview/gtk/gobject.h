// Owners for what GLib hands out: a reference, a text, an error, a parsed URI, each released once.
#pragma once

#include <glib-object.h>

#include <memory>

namespace zv::webview::gtk {

template <class T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref<T>>;

struct GFreeText {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeText>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GUriUnref {
  void operator()(GUri* p) const { g_uri_unref(p); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

}  // namespace zv::webview::gtk

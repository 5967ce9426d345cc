/* The entries a program that embeds the interpreter and runs many requests
 * in one process calls around each request. A host looks them up in the
 * loaded package (dlsym on libVOQServ.so) and runs without them when the
 * package it finds has none.
 *
 * Under CGI nothing calls them: the end runs by itself when the process
 * exits normally. */
#ifndef VOQSERV_HOST_H
#define VOQSERV_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Called before each request's program starts. Forgets what the previous
 * request left: its site settings (DOCUMENT_ROOT, VOQ_DRIVE, VOQ_UPLOAD_DIR,
 * the limits), which the request's first VOQLoad then reads afresh from the
 * environment, as under CGI; and the counter table, which the request's first
 * VOQCount reads again from the counters file. */
void voqserv_request_begin(void);

/* Called after each request's program has ended. Saves the counter changes
 * still pending (merged into the file under its lock), removes the uploads
 * this request stored, and releases long results and caches. Returns 0 when
 * every pending change was saved, another number when one could not be (the
 * reason has gone to standard error). */
int voqserv_request_end(void);

#ifdef __cplusplus
}
#endif

#endif

;;; check.el --- eglot on korls, after the README's block was loaded as the user's init.
;; Visits KORLS_FILE, starts eglot as M-x eglot does, waits for flymake's
;; diagnostics and prints them as "line: text"; then a hover on KORLS_HOVER
;; ("line:column", from 1) printed as "hover: ..." with newlines as " | ".
;; Exits 0 when diagnostics arrived, 1 otherwise.
(require 'eglot)
(defun korls-check--say (fmt &rest args)
  (princ (concat (apply #'format fmt args) "\n")))

(find-file (getenv "KORLS_FILE"))
(unless (eq major-mode 'kor-asm-mode)
  (korls-check--say "%s opened in %s, not kor-asm-mode" buffer-file-name major-mode)
  (kill-emacs 1))
(call-interactively #'eglot)
(let ((deadline (+ (float-time) 20)) diags)
  (while (and (null (setq diags (flymake-diagnostics))) (< (float-time) deadline))
    ;; In an interactive session flymake starts after each command; here, by hand.
    (flymake-start)
    (accept-process-output nil 0.1))
  (dolist (d diags)
    (korls-check--say "%d: %s" (line-number-at-pos (flymake-diagnostic-beg d))
                      (flymake-diagnostic-text d)))
  (when diags
    (let* ((at (split-string (or (getenv "KORLS_HOVER") "") ":"))
           (hover (when (= (length at) 2)
                    (goto-char (point-min))
                    (forward-line (1- (string-to-number (car at))))
                    (forward-char (1- (string-to-number (cadr at))))
                    (jsonrpc-request (eglot--current-server-or-lose) :textDocument/hover
                                     (eglot--TextDocumentPositionParams))))
           (contents (and hover (plist-get hover :contents))))
      (when contents
        (korls-check--say "hover: %s"
                          (replace-regexp-in-string "\n" " | " (plist-get contents :value))))))
  (ignore-errors (eglot-shutdown (eglot--current-server-or-lose)))
  (kill-emacs (if diags 0 1)))

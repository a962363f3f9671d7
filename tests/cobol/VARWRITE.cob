      * Writes the 40-byte records of the fixed file named first as a
      * variable-length sequential file named second, record N cut to
      * 10 + MOD(N * 7, 31) bytes. GnuCOBOL lays out the record lengths
      * as COB_VARSEQ_FORMAT says.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. VARWRITE.

       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT FIXED-FILE ASSIGN TO WS-IN-NAME
               ORGANIZATION IS SEQUENTIAL
               FILE STATUS IS WS-IN-STATUS.
           SELECT VARIABLE-FILE ASSIGN TO WS-OUT-NAME
               ORGANIZATION IS SEQUENTIAL
               FILE STATUS IS WS-OUT-STATUS.

       DATA DIVISION.
       FILE SECTION.
       FD  FIXED-FILE
           RECORD CONTAINS 40 CHARACTERS.
       01  FIXED-RECORD           PIC X(40).
       FD  VARIABLE-FILE
           RECORD IS VARYING IN SIZE FROM 1 TO 40 CHARACTERS
           DEPENDING ON WS-LENGTH.
       01  VARIABLE-RECORD        PIC X(40).

       WORKING-STORAGE SECTION.
       01  WS-IN-NAME             PIC X(256).
       01  WS-OUT-NAME            PIC X(256).
       01  WS-IN-STATUS           PIC XX.
       01  WS-OUT-STATUS          PIC XX.
       01  WS-LENGTH              PIC 9(4) COMP.
       01  WS-NUMBER              PIC 9(4) VALUE 0.

       PROCEDURE DIVISION.
           ACCEPT WS-IN-NAME FROM ARGUMENT-VALUE
           ACCEPT WS-OUT-NAME FROM ARGUMENT-VALUE
           OPEN INPUT FIXED-FILE
           OPEN OUTPUT VARIABLE-FILE
           IF WS-IN-STATUS NOT = "00" OR WS-OUT-STATUS NOT = "00"
               DISPLAY "cannot open: " WS-IN-STATUS " " WS-OUT-STATUS
                   UPON SYSERR
               STOP RUN RETURNING 1
           END-IF
           PERFORM UNTIL WS-IN-STATUS NOT = "00"
               READ FIXED-FILE
               IF WS-IN-STATUS = "00"
                   ADD 1 TO WS-NUMBER
                   COMPUTE WS-LENGTH =
                       10 + FUNCTION MOD(WS-NUMBER * 7, 31)
                   MOVE FIXED-RECORD TO VARIABLE-RECORD
                   WRITE VARIABLE-RECORD
               END-IF
           END-PERFORM
           CLOSE FIXED-FILE
           CLOSE VARIABLE-FILE
           STOP RUN RETURNING 0.
